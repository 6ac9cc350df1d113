// Data manipulation statements (unit zdsqlDataManip): the transaction
// statements START TRANSACTION, COMMIT and ROLLBACK over the database
// proxy's explicit transaction; INSERT, UPDATE and DELETE are declared in
// zdsqlDML.h, each running in a transaction level of its own.
#pragma once

#include "engine/base/zdllUnits.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"

// The operations the three transaction statements share: copies of the
// class only, no children, nothing to bind, no references.
class TzdSqlTransactionStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlTransactionStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  void Assign(TzdSqlNode* aSource) override { CheckSameClass(aSource); }
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader&) override {}
  void SaveToStream(TzdSqlPSMWriter&) override {}
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) override { aCallback(this, aUserData); }
  void Bind(bool, TzdSqlContext*) override {}
  void Unbind() override {}
  bool Simplify() override { return false; }
  bool RefersTo(const std::u16string&) override { return false; }
  bool RefersTo2(const std::u16string&, const std::u16string&) override { return false; }
};

// START TRANSACTION [SNAPSHOT].
class TzdSqlBeginTransaction : public TzdSqlTransactionStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlBeginTransaction, TzdSqlTransactionStatement)
  using TzdSqlTransactionStatement::TzdSqlTransactionStatement;

  int32_t GetStreamVersion() const override { return 2; }
  int32_t ExplicitTransactionStep() override { return 1; }
  bool GetSnapshot() const { return fSnapshot; }
  void SetSnapshot(bool aValue) { fSnapshot = aValue; }

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  // A node stored before the snapshot flag starts a normal transaction.
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override { return u" BEGIN TRANSACTION"; }
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;

 private:
  bool fSnapshot = false;
};

// COMMIT.
class TzdSqlCommitTransaction : public TzdSqlTransactionStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlCommitTransaction, TzdSqlTransactionStatement)
  using TzdSqlTransactionStatement::TzdSqlTransactionStatement;

  int32_t ExplicitTransactionStep() override { return -1; }
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  std::u16string ToString() override { return u" COMMIT WORK"; }
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
};

// ROLLBACK; allowed in no-processing mode, so a script can always leave
// its transaction.
class TzdSqlRollbackTransaction : public TzdSqlTransactionStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlRollbackTransaction, TzdSqlTransactionStatement)
  using TzdSqlTransactionStatement::TzdSqlTransactionStatement;

  int32_t ExplicitTransactionStep() override { return -1; }
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  std::u16string ToString() override { return u" ROLLBACK WORK"; }
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
};

// Registers the statement classes of the unit.
extern const TzdUnit zdsqlDataManipUnit;
