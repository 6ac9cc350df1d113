// How the DDL statements reach a database's routine dictionary; see
// zdsqlDDL_Dictionary.h.
#include "engine/sql/core/zdsqlDDL_Dictionary.h"

#include <atomic>
#include <memory>

#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/core/zdsqlProxies.h"

namespace {

// Finds the routine dictionary of a database and passes on questions about which routines refer to
// a table or column. zdSqlDDLRoutineDictionary chooses the source on each call: an installed hook
// decides alone, otherwise a TProxyDictionary wraps the proxy's own dictionary. The wrapper
// forwards locking too, so TzdSqlDDLDictionaryLock works on either source. gHook is the state
// shared here between calls; its release store pairs with the acquire load, so a thread that sees
// a hook also sees what was set up before it.
std::atomic<TzdSqlDDLRoutineDictionaryHook> gHook{nullptr};

// The database proxy's routine dictionary behind the DDL questions.
class TProxyDictionary final : public IzdSqlDDLRoutineDictionary {
 public:
  explicit TProxyDictionary(TzdSqlPSMDictionary& aDictionary) : pdDictionary(aDictionary) {}
  void Lock() override { pdDictionary.Lock(); }
  void Unlock() override { pdDictionary.Unlock(); }
  bool ViewExists(const std::u16string& aName) override { return pdDictionary.ViewExists(aName); }
  bool AnyTriggerRefersTo(const std::u16string& aTableName, std::u16string& aName) override {
    return pdDictionary.AnyTriggerRefersTo(aTableName, aName);
  }
  bool AnyFunctionRefersTo(const std::u16string& aTableName, std::u16string& aName) override {
    return pdDictionary.AnyFunctionRefersTo(aTableName, aName);
  }
  bool AnyProcedureRefersTo(const std::u16string& aTableName, std::u16string& aName) override {
    return pdDictionary.AnyProcedureRefersTo(aTableName, aName);
  }
  bool AnyViewRefersTo(const std::u16string& aTableName, std::u16string& aName) override {
    return pdDictionary.AnyViewRefersTo(aTableName, aName);
  }
  bool AnyTriggerRefersToColumn(const std::u16string& aTableName, const std::u16string& aColumnName,
                                std::u16string& aName) override {
    // The column questions have names of their own in the interface but reach the same-named
    // dictionary method, where the extra column argument selects the overload.
    return pdDictionary.AnyTriggerRefersTo(aTableName, aColumnName, aName);
  }
  bool AnyFunctionRefersToColumn(const std::u16string& aTableName, const std::u16string& aColumnName,
                                 std::u16string& aName) override {
    return pdDictionary.AnyFunctionRefersTo(aTableName, aColumnName, aName);
  }
  bool AnyProcedureRefersToColumn(const std::u16string& aTableName, const std::u16string& aColumnName,
                                  std::u16string& aName) override {
    return pdDictionary.AnyProcedureRefersTo(aTableName, aColumnName, aName);
  }
  bool AnyViewRefersToColumn(const std::u16string& aTableName, const std::u16string& aColumnName,
                             std::u16string& aName) override {
    return pdDictionary.AnyViewRefersTo(aTableName, aColumnName, aName);
  }
  std::vector<std::u16string> TriggerListByTarget(const std::u16string& aTableName) override {
    std::vector<std::u16string> names;
    const TzdSqlNameList list = pdDictionary.TriggerListByTarget(aTableName);
    // The list may be null, which gives an empty result. The names are copied, so the caller may
    // drop triggers while walking the answer.
    for (int32_t i = 0; list && i < list->Count(); ++i) names.push_back(list->Get(i));
    return names;
  }
  void TriggerDrop(const std::u16string& aName) override { pdDictionary.TriggerDrop(aName); }

 private:
  // Not owned: the dictionary has to outlive each wrapper made for it.
  TzdSqlPSMDictionary& pdDictionary;
};

}  // namespace

void zdSqlSetDDLRoutineDictionaryHook(TzdSqlDDLRoutineDictionaryHook aHook) {
  gHook.store(aHook, std::memory_order_release);
}

TzdSqlDDLRoutineDictionaryPtr zdSqlDDLRoutineDictionary(TzdSqlDatabaseProxy* aDatabase) {
  if (aDatabase == nullptr) return nullptr;
  if (const TzdSqlDDLRoutineDictionaryHook hook = gHook.load(std::memory_order_acquire)) {
    IzdSqlDDLRoutineDictionary* answer = hook(aDatabase);
    // Null from the hook means no dictionary; the proxy's own is not tried instead.
    if (answer == nullptr) return nullptr;
    return TzdSqlDDLRoutineDictionaryPtr(answer, [](IzdSqlDDLRoutineDictionary*) {});  // the hook keeps it
  }
  TzdSqlPSMDictionary* dictionary = aDatabase->GetPsmDictionary();
  if (dictionary == nullptr) return nullptr;
  // Each call makes a new wrapper, but wrappers of one database lock the same underlying
  // dictionary.
  return std::make_shared<TProxyDictionary>(*dictionary);
}

// ---------------------------------------------------------------------------
// The routine dictionary's lock for a scope

TzdSqlDDLDictionaryLock::TzdSqlDDLDictionaryLock(IzdSqlDDLRoutineDictionary* aDictionary)
    : dlDictionary(aDictionary) {
  if (dlDictionary != nullptr) dlDictionary->Lock();
}

TzdSqlDDLDictionaryLock::~TzdSqlDDLDictionaryLock() {
  // dlDictionary is a raw pointer, so the shared pointer it came from must outlive this object:
  // declare that pointer first in the scope.
  if (dlDictionary != nullptr) dlDictionary->Unlock();
}
