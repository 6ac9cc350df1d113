// Data manipulation statements (unit zdsqlDataManip). Here so far: the
// three transaction statements as the batch needs them (their class, their
// field, their stream version, their registration and their step in the
// batch's count of explicit transactions). Their execution, copies, text
// and stream forms are the work of the transaction statements' unit.
#pragma once

#include "engine/base/zdllUnits.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"

// START TRANSACTION.
class TzdSqlBeginTransaction : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlBeginTransaction, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  int32_t GetStreamVersion() const override { return 2; }
  int32_t ExplicitTransactionStep() override { return 1; }
  bool GetSnapshot() const { return fSnapshot; }
  void SetSnapshot(bool aValue) { fSnapshot = aValue; }

 private:
  bool fSnapshot = false;
};

// COMMIT.
class TzdSqlCommitTransaction : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCommitTransaction, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  int32_t ExplicitTransactionStep() override { return -1; }
};

// ROLLBACK.
class TzdSqlRollbackTransaction : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlRollbackTransaction, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  int32_t ExplicitTransactionStep() override { return -1; }
};

// Registers the statement classes of the unit.
extern const TzdUnit zdsqlDataManipUnit;
