// The SQL engine's filter statement: the condition of an SQL record filter
// (engine/sql/core/zdsqlFilter.h) prepared once, as a stand-alone condition
// (zdSqlPrepareCondition), and evaluated for each record buffer the filter
// engine hands it. Its columns are the fields of the filter's fields
// source, reached through the base's field lookup and value reader, which
// the statement installs in its context.
//
// What it keeps true, and why:
// - The tree is bound and asked for its WHERE only, never executed.
// - A record matches exactly when the condition is true; false and unknown
//   (NULL) do not match.
// - The statement's database proxy is its own (GetSqlDatabaseProxy) and is
//   released with it; making the statement opens no table.
#pragma once

#include <string>

#include "engine/base/zdllUnits.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlFilter.h"

class TzdSqlDatabaseProxy;

class TzdSqlFilterStatement : public TzdBaseSqlFilterStatement {
 public:
  ZD_CLASS_NAME(TzdSqlFilterStatement)
  // Prepares aSqlText (its errors raise), gives the tree a database proxy
  // when the fields source is a cursor of an SQL database, makes the
  // context and binds the WHERE.
  TzdSqlFilterStatement(IzdFieldsSource* aFieldsSource, const std::u16string& aSqlText);
  ~TzdSqlFilterStatement() override;

  // The factory installed as the filter statement class.
  static TzdBaseSqlFilterStatement* Make(IzdFieldsSource* aFieldsSource, const std::u16string& aSqlText);

  TzdSqlContext* GetContext() const { return sfsLocalContext.get(); }
  TzdSqlDatabaseProxy* GetDatabaseProxy() const { return sfsDatabase; }

 protected:
  // True exactly when WhereTruth answers tsbTrue.
  bool Evaluate() override;
  // The WHERE condition's three-valued answer for the buffer under test.
  virtual TzdSqlTriStateBool WhereTruth();

 private:
  void Prepare();
  void FreeTree();

  TzdSqlPreparedText sfsPrepared;
  TzdSqlDatabaseProxy* sfsDatabase = nullptr;  // owned
  TzdSqlOwned<TzdSqlContext> sfsLocalContext;
};

// Installs TzdSqlFilterStatement as the filter statement class when none is
// installed; shut-down takes it out when it is still this one.
extern const TzdUnit zdsqlFilterStatementUnit;
