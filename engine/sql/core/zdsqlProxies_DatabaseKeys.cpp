// The database proxy's key questions and maintenance: the key a foreign
// key refers to, index rebuilds and the session's passwords. What the
// proxy keeps true is stated at the head of zdsqlProxies.h.
#include <memory>

#include "engine/base/zdllStrings.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Session.h"
#include "engine/server/objects/zdsdServerEngine_Statement.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/server/tasks/zdsrServerTasks.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "platform/os/zdosThread.h"

namespace {

constexpr uint32_t kIndexDoesNotExist = 9997;

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

bool SameName(std::u16string_view aLeft, std::u16string_view aRight) {
  return TzdStringList::CompareOrdinalIgnoreCase(aLeft, aRight) == 0;
}

// Whether a value of the referring column's type can be stored under a key
// field of aKeyType: the rule of set operations, which meet the same way.
bool Convertible(TzdFieldType aColumnType, TzdFieldType aKeyType) {
  const TzdSqlTypeUnionTables* tables = zdSqlGetTypeUnionTables();
  if (tables == nullptr || tables->Allowed == nullptr)
    throw EzdSqlProxyException(12289, u"Foreign keys need the type-union tables");
  return tables->Allowed(aColumnType, aKeyType);
}

// The composite key of an unfiltered index, nil otherwise.
TzdCompKeyDescriptor* PlainKey(const TzdIndexDescriptor* aIndex) {
  auto* key = dynamic_cast<TzdCompKeyDescriptor*>(aIndex->GetKeyDescriptor());
  return key != nullptr && key->GetFilter() == nullptr ? key : nullptr;
}

// A unique key over exactly the listed columns, in order, whose fields
// take the constraint's column types.
bool KeyMatchesColumns(const TzdCompKeyDescriptor& aKey, const std::vector<std::u16string>& aColumns,
                       const TzdSqlForeignKeyConstraint& aFC) {
  if (aKey.GetKeyFieldCount() != int32_t(aColumns.size())) return false;
  for (int32_t i = 0; i < aKey.GetKeyFieldCount(); ++i) {
    const TzdFieldDescriptor* field = aKey.ckdGetKeyField(i)->GetField();
    if (field == nullptr || !SameName(field->GetName(), aColumns[size_t(i)])) return false;
    if (i >= aFC.ColumnCount() || !Convertible(aFC.GetColumnType(i), field->GetFieldType())) return false;
  }
  return true;
}

}  // namespace

std::u16string TzdSqlDatabaseProxy::IndexNameFromColumnList(
    const std::u16string& aTableName, const std::u16string& aRefTableName, std::vector<std::u16string>& aColumnList,
    int32_t aColumnCount, TzdSqlTableProxy* aRefTable, const TzdSqlForeignKeyConstraint& aFC,
    const std::u16string& aSrcCols, const std::u16string& aPosition) {
  TzdSqlTableProxy* table = aRefTable;
  TTablePtr opened;  // a table opened here is closed at the end
  if (aTableName != aRefTableName) {
    opened.reset(TableByName(nullptr, u"", aTableName, u"", somWriteExclusive, false, u""));
    if (!opened) throw EzdInternalSQLException(u"Table \"%s\" could not be opened", {aTableName + aPosition});
    table = opened.get();
  }
  zdAssert(table != nullptr && table->GetCursor() != nullptr, u"zdsqlProxies");
  TzdDataDictionary* dictionary = table->GetCursor()->GetDictionary();
  TzdFieldsDescriptor* fields = dictionary->GetFieldsDescriptor();
  TzdMainIndicesDescriptor* indices = dictionary->GetIndicesDescriptor();
  const int32_t indexCount = indices != nullptr ? indices->GetIndexCount() : 0;

  if (!aColumnList.empty()) {
    for (const std::u16string& column : aColumnList) {
      if (fields->GetFieldFromName(column) < 0)
        throw EzdInternalSQLException(u"Error: Table \"%s\" does not contain a column named \"%s\"",
                                      {aTableName, column});
    }
    for (int32_t i = 0; i < indexCount; ++i) {
      const TzdIndexDescriptor* index = indices->GetIndexDescriptor(i);
      if (index->GetDups() != idNone && index->GetDups() != idNull) continue;
      const TzdCompKeyDescriptor* key = PlainKey(index);
      if (key != nullptr && KeyMatchesColumns(*key, aColumnList, aFC)) return index->GetName();
    }
    throw EzdInternalSQLException(
        u"Table \"%s\" does not have a unique key, which matches the constraint column list. Referring table:%s. "
        u"Column(s):%s. Constraint name:%s",
        {aTableName, aRefTableName, aSrcCols, aFC.Name});
  }

  // An implicit reference names the referenced table's primary key.
  for (int32_t i = 0; i < indexCount; ++i) {
    const TzdIndexDescriptor* index = indices->GetIndexDescriptor(i);
    const TzdCompKeyDescriptor* key = PlainKey(index);
    if (index->GetDups() != idNull || key == nullptr || index->GetNumber() != indices->GetDefaultIndex() ||
        key->GetKeyFieldCount() != aColumnCount)
      continue;
    std::vector<std::u16string> columns;
    for (int32_t k = 0; k < key->GetKeyFieldCount(); ++k) {
      const TzdFieldDescriptor* field = key->ckdGetKeyField(k)->GetField();
      zdAssert(field != nullptr && k < aFC.ColumnCount(), u"zdsqlProxies");
      if (!Convertible(aFC.GetColumnType(k), field->GetFieldType()))
        throw EzdInternalSQLException(
            u"Type mismatch on foreign reference key. Column:\"%s\" (Column type: %s - referring type: %s)",
            {field->GetName(), std::u16string(zdFieldTypeNames(field->GetFieldType()).DisplayName),
             std::u16string(zdFieldTypeNames(aFC.GetColumnType(k)).DisplayName)});
      columns.push_back(field->GetName());
    }
    aColumnList = std::move(columns);
    return index->GetName();
  }
  throw EzdInternalSQLException(
      u"Error: Table %s does not have a primary key, which matches the requested implicit foreign key reference. "
      u"Referring table:%s. Constraint name:%s",
      {aTableName, aRefTableName, aFC.Name});
}

// ---------------------------------------------------------------------------
// Index rebuilds

namespace {

// The task's answer once it has run: its status call's code, else the
// error it reported.
uint32_t TaskResult(TzdAbstractTaskInfo& aTask) {
  bool completed = false;
  TzdTaskStatus status;
  const uint32_t code = aTask.GetStatus(completed, status);
  zdAssert(completed && status.tsFinished, u"zdsqlProxies");
  return code != 0 ? code : status.tsErrorCode;
}

// The server runs its rebuild on a task thread; the statement waits for it
// within its own deadline (a time-out or cancel frees, and so cancels, the
// task).
uint32_t WaitForTask(TzdAbstractTaskInfo& aTask) {
  while (true) {
    bool completed = false;
    TzdTaskStatus status;
    const uint32_t code = aTask.GetStatus(completed, status);
    if (code != 0) return code;
    if (completed) return TaskResult(aTask);
    zdCheckTimeout();
    zdosSleep(1);
  }
}

}  // namespace

void TzdSqlDatabaseProxy::RebuildIndex(std::u16string_view aTableName, std::u16string_view aIndexName) {
  uint32_t code = 0;
  if (zdSqlIsProxyLocalName(aTableName)) {
    int position = 0;
    if (!sdpTempTables.Find(std::u16string(aTableName), position))
      throw EzdInternalSQLException(u"Can't open temporary table \"%s\"", {std::u16string(aTableName)});
    auto* cursor = dynamic_cast<TzdServerTableCursor*>(static_cast<TzdAbstractCursor*>(
        sdpTempTables.GetObject(position)));
    zdAssert(cursor != nullptr, u"zdsqlProxies");
    TzdMainIndicesDescriptor* indices = cursor->GetDictionary()->GetIndicesDescriptor();
    int32_t index = -1;
    for (int32_t i = 0; indices != nullptr && i < indices->GetIndexCount(); ++i) {
      if (SameName(indices->GetIndexDescriptor(i)->GetName(), aIndexName)) index = i;
    }
    if (index < 0) throw EzdSqlTableProxyException(kIndexDoesNotExist, u"Index does not exist.");
    // The task runs here, in the caller's thread.
    std::unique_ptr<TzdBaseServerRebuildIndexTaskInfo, TzdFreeDeleter> task(
        zdCreate<TzdBaseServerRebuildIndexTaskInfo>(cursor, index));
    task->Execute();
    code = TaskResult(*task);
  } else {
    TzdAbstractTaskInfo* started = nullptr;
    code = sdpDatabase->sdTableRebuildIndex(aTableName, u"", aIndexName, -1, started);
    if (started != nullptr) {
      std::unique_ptr<TzdAbstractTaskInfo, TzdFreeDeleter> task(started);
      code = WaitForTask(*task);
    }
  }
  if (code != 0) throw EzdSqlTableProxyException(code);
}

// ---------------------------------------------------------------------------
// Passwords: the session's list; the results are not the statement's.

void TzdSqlDatabaseProxy::AddPasswords(const std::vector<std::u16string>& aList) {
  for (const std::u16string& password : aList) (void)sdpDatabase->GetSession()->PasswordAdd(password);
}

void TzdSqlDatabaseProxy::RemovePasswords(const std::vector<std::u16string>& aList) {
  for (const std::u16string& password : aList) (void)sdpDatabase->GetSession()->PasswordRemove(password);
}

void TzdSqlDatabaseProxy::RemoveAllPasswords() { (void)sdpDatabase->GetSession()->PasswordRemoveAll(); }
