// What the DDL statements and SELECT ... INTO ask of a database's routine
// dictionary (part of the unit zdsqlDDL; here, below the queries and the
// statements, because both ask it): the questions, the hook through which
// tests stand in for the dictionary, and the lock for a scope.
#pragma once

#include <memory>
#include <string>
#include <vector>

class TzdSqlDatabaseProxy;

// What the DDL statements ask of a database's routine dictionary (its
// stored triggers, functions, procedures and views). The lock is
// re-entrant; the questions answer the first referring object's name.
class IzdSqlDDLRoutineDictionary {
 public:
  virtual ~IzdSqlDDLRoutineDictionary() = default;
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  virtual bool ViewExists(const std::u16string& aName) = 0;
  virtual bool AnyTriggerRefersTo(const std::u16string& aTableName, std::u16string& aName) = 0;
  virtual bool AnyFunctionRefersTo(const std::u16string& aTableName, std::u16string& aName) = 0;
  virtual bool AnyProcedureRefersTo(const std::u16string& aTableName, std::u16string& aName) = 0;
  virtual bool AnyViewRefersTo(const std::u16string& aTableName, std::u16string& aName) = 0;
  // The same questions for one column of the table (ALTER TABLE); a
  // dictionary that keeps no routines answers no.
  virtual bool AnyTriggerRefersToColumn(const std::u16string&, const std::u16string&, std::u16string&) { return false; }
  virtual bool AnyFunctionRefersToColumn(const std::u16string&, const std::u16string&, std::u16string&) { return false; }
  virtual bool AnyProcedureRefersToColumn(const std::u16string&, const std::u16string&, std::u16string&) {
    return false;
  }
  virtual bool AnyViewRefersToColumn(const std::u16string&, const std::u16string&, std::u16string&) { return false; }
  // The triggers whose target is the table.
  virtual std::vector<std::u16string> TriggerListByTarget(const std::u16string& aTableName) = 0;
  virtual void TriggerDrop(const std::u16string& aName) = 0;
};
using TzdSqlDDLRoutineDictionaryPtr = std::shared_ptr<IzdSqlDDLRoutineDictionary>;
// The routine dictionary of aDatabase as the DDL statements see it: the
// hook's answer when a hook is installed (tests stand in for the
// dictionary there; the hook keeps what it answers), else the database
// proxy's own routine dictionary; nil when there is none.
using TzdSqlDDLRoutineDictionaryHook = IzdSqlDDLRoutineDictionary* (*)(TzdSqlDatabaseProxy* aDatabase);
void zdSqlSetDDLRoutineDictionaryHook(TzdSqlDDLRoutineDictionaryHook aHook);
TzdSqlDDLRoutineDictionaryPtr zdSqlDDLRoutineDictionary(TzdSqlDatabaseProxy* aDatabase);

// Holds the routine dictionary's lock (when there is a dictionary) for a
// scope, released on every path.
class TzdSqlDDLDictionaryLock {
 public:
  explicit TzdSqlDDLDictionaryLock(IzdSqlDDLRoutineDictionary* aDictionary);
  ~TzdSqlDDLDictionaryLock();
  TzdSqlDDLDictionaryLock(const TzdSqlDDLDictionaryLock&) = delete;
  TzdSqlDDLDictionaryLock& operator=(const TzdSqlDDLDictionaryLock&) = delete;

 private:
  IzdSqlDDLRoutineDictionary* dlDictionary;
};
