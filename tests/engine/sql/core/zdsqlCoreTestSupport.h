// What the SQL core's tests share: statement nodes built by hand (the
// parser's tree building is later work), the transaction statements with
// the behaviour the batch relies on, and fixtures that start the SQL units
// and register the test nodes.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/statements/zdsqlDataManip.h"

namespace zdtest {

// A statement that records what happens to it. Its text and DDL flag are
// its stored fields.
class TSqlTestStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TSqlTestStatement, TzdSqlRootNode)
  explicit TSqlTestStatement(TzdSqlNode* aParent) : TzdSqlRootNode(aParent) {}

  // Every executed statement's text, in order (shared by all test nodes).
  static std::vector<std::u16string>& Journal() {
    static std::vector<std::u16string> journal;
    return journal;
  }

  std::u16string Text;
  bool DDL = false;
  int32_t Unbound = 0;
  // Children the statement reports after itself (not stored).
  TzdSqlOwned<TzdSqlNodeList> Children;
  std::function<uint32_t(TzdSqlContext*, int64_t&, int64_t&)> OnExecute;

  uint32_t Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override {
    Journal().push_back(Text);
    return OnExecute ? OnExecute(aContext, aRecordsRead, aRowsAffected) : 0;
  }
  bool IsDDLStatement() override { return DDL; }
  void Bind(bool, TzdSqlContext*) override {}
  void Unbind() override { ++Unbound; }
  bool Simplify() override { return false; }
  bool RefersTo(const std::u16string& aTable) override { return aTable == Text; }
  bool RefersTo2(const std::u16string&, const std::u16string&) override { return false; }
  void Assign(TzdSqlNode* aSource) override {
    CheckSameClass(aSource);
    Text = static_cast<TSqlTestStatement*>(aSource)->Text;
    DDL = static_cast<TSqlTestStatement*>(aSource)->DDL;
  }
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override {
    TzdSqlNodePtr copy(ClassInfo().Create(aParent));
    copy->Assign(this);
    return copy;
  }
  bool Equals(TzdSqlNode* aNode) override {
    auto* other = dynamic_cast<TSqlTestStatement*>(aNode);
    return other != nullptr && other->Text == Text && other->DDL == DDL;
  }
  void SaveToStream(TzdSqlPSMWriter& aStream) override {
    aStream.WriteLString(Text);
    aStream.WriteBool(DDL);
  }
  void LoadFromStream(TzdSqlPSMReader& aStream) override {
    Text = aStream.ReadLString();
    DDL = aStream.ReadBool();
  }
  std::u16string ToString() override { return u" " + Text; }
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override {
    aCallback(this, aUserData);
    if (Children) Children->Traverse(aCallback, aUserData, aIncludeNested);
  }
};

// The behaviour the batch relies on of START TRANSACTION, COMMIT and
// ROLLBACK, on the skeleton classes (whose Execute is later work).
class TSqlTestBegin : public TzdSqlBeginTransaction {
 public:
  ZD_DECLARE_CLASS(TSqlTestBegin, TzdSqlBeginTransaction)
  using TzdSqlBeginTransaction::TzdSqlBeginTransaction;
  uint32_t Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) override {
    TSqlTestStatement::Journal().push_back(u"BEGIN");
    const uint32_t code = GetDatabase()->StartTransaction(false, false, false);
    if (code == 0) GetDatabase()->SetExplicitTransInProgress(true);
    return code;
  }
  std::u16string ToString() override { return u" BEGIN TRANSACTION"; }
};

class TSqlTestCommit : public TzdSqlCommitTransaction {
 public:
  ZD_DECLARE_CLASS(TSqlTestCommit, TzdSqlCommitTransaction)
  using TzdSqlCommitTransaction::TzdSqlCommitTransaction;
  uint32_t Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) override {
    TSqlTestStatement::Journal().push_back(u"COMMIT");
    GetDatabase()->Commit();
    GetDatabase()->SetExplicitTransInProgress(false);
    return 0;
  }
  std::u16string ToString() override { return u" COMMIT WORK"; }
};

// Makes a test statement under aParent.
inline TSqlTestStatement* NewStatement(TzdSqlNode* aParent, const std::u16string& aText, bool aDDL = false) {
  auto* statement = static_cast<TSqlTestStatement*>(TSqlTestStatement::ClassInfo().Create(aParent));
  statement->Text = aText;
  statement->DDL = aDDL;
  return statement;
}

// The SQL units started and the test nodes registered for each test.
class SqlCoreFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    zdStartupUnits(zdSqlUnits());
    RegisterSqlNodeClass(TSqlTestStatement::ClassInfo());
    TSqlTestStatement::Journal().clear();
  }
  void TearDown() override {
    UnregisterSqlNodeClass(TSqlTestStatement::ClassInfo());
    zdShutdownUnits(zdSqlUnits());
  }
};

// The code of what aBody raises (0 when nothing), and its message.
template <class F>
uint32_t SqlRaised(F&& aBody, std::u16string* aMessage = nullptr) {
  try {
    aBody();
  } catch (const EzdBaseException& e) {
    if (aMessage != nullptr) *aMessage = e.GetErrorString();
    return e.GetErrorCode() != 0 ? e.GetErrorCode() : 1;
  }
  return 0;
}

}  // namespace zdtest
