// The close requests of a node's tables (part of the unit zdsqlBase,
// beside the use guard it works with): one handler for every node that
// opens tables for a statement (SELECT, joins, INSERT, UPDATE, DELETE).
//
// What it keeps true, and why:
// - A table asks its users to let it go when another statement wants it
//   (dropped, altered, opened exclusively). The request comes on that
//   statement's thread, not the node's, and runs under the padlock of the
//   node's lock container, which the node's own thread takes to begin a
//   use: the node is never released under a thread that is using it.
// - An idle node (no use in progress) lets go at once, on the requesting
//   thread, through the release the node gave, of what it holds on the
//   closing table: the request names the cursor asked (the sender), and
//   the table asks each of its cursors in turn. A node in use is only
//   marked: its own thread takes the mark (TakePending) where nothing reads
//   through its tables any more, a query at its next bind or execution
//   (its result may still be read), a data change when its execution ends.
// - The release runs under the closing table's cursors padlock: it must
//   not free the node's cursors on other tables, since freeing a cursor
//   takes its table's padlock, and a statement closing that other table
//   at the same moment holds it and waits for this one. A release that
//   leaves such cursors behind says so, and the node is marked: its own
//   thread lets go of the rest as for a request that came while in use.
// - A request is a hint: a release that fails is not raised into the
//   requesting statement; the node stays marked and its own thread lets go
//   at its next chance.
// - The handler reaches the node only through a state it shares with it.
//   Detach forgets the node under the padlock, so that a request in flight
//   on another thread finishes first and no later one touches a node that
//   is going.
#pragma once

#include <functional>
#include <memory>

#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"

class TzdSqlTableProxy;

// For a release: frees aTable's cursor (the one the closing table asked)
// and leaves the proxy, without a cursor, to whatever still points at it
// or its fields until the node's own thread unbinds; its fields keep no
// pointer to the cursor that went.
void zdSqlLetGoOfCursor(TzdSqlTableProxy* aTable);

class TzdSqlCloseRequest {
 public:
  // What the node does to let go of what it holds on the table of aSender
  // (the cursor asked): runs on the requesting thread, under that table's
  // cursors padlock and the container's, while no use of the node is in
  // progress. False when the node holds more (other tables, its results)
  // for its own thread to let go of: the node is then marked.
  using TRelease = std::function<bool(TzdPersistent* aSender)>;

  TzdSqlCloseRequest() = default;
  ~TzdSqlCloseRequest() { Detach(); }
  TzdSqlCloseRequest(const TzdSqlCloseRequest&) = delete;
  TzdSqlCloseRequest& operator=(const TzdSqlCloseRequest&) = delete;

  // The handler to give each table aNode opens (SetCloseNotification):
  // made on the first call with aRelease and aNode's lock container, then
  // the same one, unless aNode has changed containers meanwhile (the old
  // handler is then detached and a new one made).
  TzdInterfaceRef<IzdRequestCloseHandler> Handler(TzdSqlLockNode* aNode, TRelease aRelease);
  // On the node's own thread, inside its use: true once for a request that
  // came while the node was in use (the mark is taken).
  bool TakePending();
  // The node has let go anyway: a waiting mark is dropped.
  void ClearPending();
  // A release the node's own thread began failed: the mark goes back for
  // its next chance.
  void RestorePending();
  // No request reaches the node after this returns (one in flight on
  // another thread finishes first); tables still holding the handler find
  // it disconnected.
  void Detach();

 private:
  struct TState;
  std::shared_ptr<TState> fState;
  TzdInterfaceRef<IzdRequestCloseHandler> fHandler;
};
