// The restructure task: copies every record of a table, and of each of its
// nested tables, into a freshly built table through the record mappers, on
// a task thread (zdsrServerTaskThread), while its poller reads the
// progress; then, for a task that works on task databases of its own, puts
// the new table in the place of the old one.
//
// What it keeps true:
// - Records are read in storage order and written through the target's
//   record engine; keys go to the target's bulk builder, which builds every
//   index once at the end. Defaults, auto-increment numbering, referential
//   integrity, filters and ranges of the cursor's insert path are not
//   applied: a record is copied as its mapper makes it, then validated.
// - A node copies inside one transaction of its own on the target under the
//   target's exclusive content lock: a failure rolls the whole copy back, so
//   a target is either complete or empty.
// - The copy is checked before its commit: the target must hold as many
//   records as the source (8962 otherwise, and nothing is committed).
// - Progress is reported every 10 records read, summed over the nodes; a
//   cancel is seen at the next snapshot and ends the node with 13062.
// - The table's named streams (other than its dictionary and stored name)
//   reach the target before any record; a stream that cannot be copied
//   fails the task like a record that cannot.
// - Nested tables are reached by names whose every ":" part passes the
//   table-name rule ("." and ".." excepted): a mapper descriptor, which may
//   come from a client, cannot point a node anywhere else.
// - The container frees its nodes (closing their cursors) before anything is
//   done with the tables. A failed task deletes its target and leaves the
//   source as it was; a successful one in one database replaces the source
//   through zdsrReplaceTable, which survives a power cut at any step.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/server/mappers/zdsdRecordMapperEngineBase.h"
#include "engine/mapping/zdsdTableMapperDescriptorBase.h"
#include "engine/server/sessions/zdsrServerEngine_Session.h"
#include "engine/server/cursors/zdsrTableCursor.h"

class TzdBaseBulkBuilder;
class TzdServerRestructureContainer;

// One table's copy: its two cursors (owned) and its record mapper.
class TzdServerRestructureNode : public TzdObject {
 public:
  // Records counted now are the node's share of the task's total. Without
  // a record mapper descriptor the node has nothing to do. The node owns the
  // cursors once it is made (not when its construction fails).
  TzdServerRestructureNode(TzdServerRestructureContainer* aOwner, TzdServerTableCursor* aSourceCursor,
                           TzdServerTableCursor* aTargetCursor, const TzdBaseRecordMapperDescriptor* aMapperDesc);
  ~TzdServerRestructureNode() override;
  ZD_CLASS_NAME(TzdServerRestructureNode)

  // Copies the records; answers the node's error. A failure is answered,
  // not raised, so that the message the thread holds for it stays its own.
  uint32_t Execute();
  // Node 0 copies the table's streams inside its transaction (set before
  // Execute; a node without a record mapper descriptor never does).
  void SetCopiesStreams(bool aCopies) { srnCopiesStreams = aCopies; }
  bool GetCopiesStreams() const { return srnCopiesStreams && srnMapperDesc != nullptr; }
  // Forwards to the container; true once the task was cancelled.
  bool MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten, uint32_t aErrorCode);

  uint32_t GetRecordCount() const { return srnRecordCount; }
  uint32_t GetRecordsRead() const { return RecordsRead; }
  uint32_t GetRecordsWritten() const { return RecordsWritten; }
  TzdServerTableCursor* GetSourceCursor() const { return srnSourceCursor.get(); }
  TzdServerTableCursor* GetTargetCursor() const { return srnTargetCursor.get(); }
  // Hands the two cursors back to whoever gave them (a container whose
  // construction failed).
  void ReleaseCursors();

 private:
  // Steps 2 to 5 of the copy: in the node's transaction, the records and
  // then the indexes; the transaction is committed or undone.
  uint32_t CopyInTransaction();
  uint32_t CopyRecords();
  // One source record into the target; non-zero stops the copy.
  uint32_t CopyRecord(const void* aSource);
  uint32_t CheckCounts();
  // Undoes the node's transaction after a failure.
  void AbandonTransaction();

  TzdServerRestructureContainer* srnOwner;
  std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> srnSourceCursor;
  std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> srnTargetCursor;
  const TzdBaseRecordMapperDescriptor* srnMapperDesc;
  uint32_t srnRecordCount = 0;
  std::unique_ptr<TzdBaseBulkBuilder, TzdFreeDeleter> srnBulkBuilder;
  std::vector<uint8_t> srnBuffer;
  uint32_t srnError = 0;
  bool TransactionStarted = false;
  // Node 0 writes the table's streams in its own transaction, before the
  // records: the new table is committed, and made durable, once.
  bool srnCopiesStreams = false;
  uint32_t RecordsWritten = 0;
  uint32_t RecordsRead = 0;
  TzdRecordMapperEnginePtr RecordMapper;
};

using TzdServerRestructureNodePtr = std::unique_ptr<TzdServerRestructureNode, TzdFreeDeleter>;

// What becomes of the databases and tables once the records are copied.
enum TzdRestructureMode : uint8_t {
  // The caller keeps the cursors' databases; both tables stay as they are.
  rmCopyOnly,
  // The cursors are on task databases (one object when both tables are in
  // one folder) that the container takes over: in one database the target
  // then replaces the source (or is deleted after a failure); in two, the
  // target folder's inactive tables are closed. The databases are freed at
  // the end.
  rmTaskDatabases,
};

// The nodes of one restructure: node 0 the main table, then one node per
// nested table, depth first.
class TzdServerRestructureContainer : public TzdObject {
  friend class TzdServerRestructureNode;

 public:
  // Takes the two cursors (then owned by node 0) and a copy of aMapperDesc.
  // A failure raises and leaves the cursors (and the databases) with the
  // caller.
  TzdServerRestructureContainer(TzdServerTableCursor* aSourceCursor, TzdServerTableCursor* aTargetCursor,
                                const TzdBaseTableMapperDescriptor& aMapperDesc,
                                TzdRestructureMode aMode = rmCopyOnly);
  ~TzdServerRestructureContainer() override;
  ZD_CLASS_NAME(TzdServerRestructureContainer)

  // Runs the nodes in order (node 0 copies the streams) and frees them, then
  // finishes as the mode says; answers the first failure's code (also in
  // the final snapshot). Runs only once a task owns the container.
  uint32_t Execute();
  // The source records of every node.
  uint32_t GetRecordCount() const;
  int32_t GetNodeCount() const { return static_cast<int32_t>(srcNodes.size()); }
  TzdServerRestructureNode* GetNode(int32_t aIndex) const { return srcNodes.at(static_cast<size_t>(aIndex)).get(); }
  TzdAbstractSession* GetSession() const;
  // Adds the totals of the finished nodes and forwards to the task.
  bool MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten, uint32_t aErrorCode);

  void SetOwner(TzdServerTaskInfo* aOwner) { srcOwner = aOwner; }
  TzdServerTaskInfo* GetOwner() const { return srcOwner; }

 private:
  // The nodes of the nested levels of aLevel, whose path is aPath.
  void AddNestedNodes(const TzdBaseTableMapperDescriptor& aLevel, const std::u16string& aPath);
  TzdServerTableCursor* OpenNested(TzdServerDatabase* aDatabase, const std::u16string& aName);
  // The target's files write a transaction's blocks through once the cache
  // would spill them.
  void SetWriteThrough(TzdServerTableCursor* aTarget);
  // Node 0's part: the source's named streams (and, replacing the source,
  // its stored name) written to the target in aTrans, the target's
  // transaction, under its content lock.
  uint32_t CopyTableStreams(TzdServerTransaction* aTrans);
  // The same in a transaction of its own, for a node 0 that copies no
  // records.
  uint32_t CopyTableStreamsAlone();
  uint32_t RunNodes();
  // Frees the nodes and does what the mode asks with the tables.
  uint32_t Finish(uint32_t aError);
  uint32_t PutTargetInPlace();
  void ReleaseDatabases();

  TzdServerTaskInfo* srcOwner = nullptr;
  std::vector<TzdServerRestructureNodePtr> srcNodes;
  TzdServerDatabase* srcSourceDatabase = nullptr;
  TzdServerDatabase* srcTargetDatabase = nullptr;
  TzdBaseTableMapperDescriptorPtr srcMapperDesc;
  std::u16string srcPassword;
  std::u16string srcSourceName;
  std::u16string srcTargetName;
  uint32_t srcBaseRecordsRead = 0;
  uint32_t srcBaseRecordsWritten = 0;
  uint32_t srcCurrentRecordsRead = 0;
  uint32_t srcCurrentRecordsWritten = 0;
  TzdRestructureMode srcMode = rmCopyOnly;
  bool srcOwnsDatabases = false;
  TzdAbstractSession* srcSession = nullptr;
};

class TzdServerRestructureTaskInfo : public TzdServerTaskInfo {
 public:
  ZD_DECLARE_CLASS(TzdServerRestructureTaskInfo, TzdServerTaskInfo)
  // Owns aContainer.
  explicit TzdServerRestructureTaskInfo(TzdServerRestructureContainer* aContainer);
  ~TzdServerRestructureTaskInfo() override;

  // Signals the start, runs the container and ends the task, in every case.
  uint32_t Execute() override;

 private:
  std::unique_ptr<TzdServerRestructureContainer, TzdFreeDeleter> rtiContainer;
};
