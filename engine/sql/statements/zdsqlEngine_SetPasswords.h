// SET PASSWORDS: the statement through which SQL text gives the session
// the passwords of encrypted tables, takes them away or replaces them (part
// of the unit zdsqlEngine; the node class is registered with the other
// statements of zdsqlStatements).
//
// The statement acts while the batch is prepared, never when it executes:
// binding changes the passwords through the statement's database proxy, and
// the SQL statement runs the batch's leading SET PASSWORDS statements
// directly on the session first (ExecuteDirect), so that they hold for
// everything the rest of the batch opens.
//
// What it keeps true, and why:
// - A password never appears in the statement's text form: ToString writes
//   '***' for each one, so batch logs, simplification traces and messages
//   that quote the statement carry no secret. The passwords themselves are
//   wiped when the node lets go of them.
// - ExecuteDirect answers the session's first refusal, so a change that
//   did not happen is not reported as done. Adding a password the session
//   already holds and removing one it does not hold leave the session as
//   asked and count as done (a batch prepared twice must not fail the
//   second time).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase_Nodes.h"

class TzdSqlAbstractDatabase;

// As stored in the node stream.
enum TzdSqlSetPasswordsMode : uint8_t { spRemoveAll = 0, spAddList = 1, spRemoveList = 2, spReplaceWithList = 3 };

class TzdSqlSetPasswords : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlSetPasswords, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;
  ~TzdSqlSetPasswords() override;

  // The token's unquoted text / the text.
  void AddPassword(PTokenRecord aPassword);
  void AddPassword(const std::u16string& aPassword);
  // Wipes and drops every password.
  void Clear();
  TzdSqlSetPasswordsMode GetMode() const { return FMode; }
  void SetMode(TzdSqlSetPasswordsMode aMode) { FMode = aMode; }
  int32_t GetPasswordCount() const { return static_cast<int32_t>(FPasswords.size()); }

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  // Same mode and the same passwords in the same order (case counts).
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  // " SET PASSWORDS", " ADD" / " REMOVE" for those modes, then '***' per
  // password joined by ", ".
  std::u16string ToString() override;
  // Reports nothing, not even the node.
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  // Changes the passwords through the database proxy.
  void Bind(bool aPrebinding, TzdSqlContext* aContext) override;
  void Unbind() override {}
  bool Simplify() override { return false; }
  bool RefersTo(const std::u16string&) override { return false; }
  bool RefersTo2(const std::u16string&, const std::u16string&) override { return false; }
  // Nothing: the statement acted when it was prepared.
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  // The change on aDatabase's session: 0 or the session's first refusal.
  uint32_t ExecuteDirect(TzdSqlAbstractDatabase* aDatabase);

  // The mode and passwords as the compile pass fills them.
  TzdSqlSetPasswordsMode FMode = spRemoveAll;
  std::vector<std::u16string> FPasswords;
};
