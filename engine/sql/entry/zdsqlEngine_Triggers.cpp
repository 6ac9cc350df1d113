// TzdSqlEngine::LoadTriggersForTable: the stored triggers of a table, each
// decoded from its node stream. See zdsqlEngine.h.
#include "engine/base/zdllClasses.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/sql/statements/zdsqlPSM.h"

namespace {

constexpr std::u16string_view kScratchTablePrefix = u"UnnamedTable";

// The name is trimmed and the prefix compared without regard to letter case, so " unnamedtable7 "
// counts as a scratch table, while a name shorter than the prefix is turned away before the
// substring is taken.
bool IsScratchTable(const std::u16string& aTableName) {
  const std::u16string name = zdTrim(aTableName);
  if (name.size() < kScratchTablePrefix.size()) return false;
  return TzdStringList::CompareOrdinalIgnoreCase(std::u16string_view(name).substr(0, kScratchTablePrefix.size()),
                                                 kScratchTablePrefix) == 0;
}

}  // namespace

bool TzdSqlEngine::LoadTriggersForTable(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aTableName,
                                        std::unique_ptr<TzdSqlTriggerList>& aTriggerList) {
  // A scratch table returns before the reset and leaves the caller's list as it was; every later
  // false return leaves that list empty.
  if (IsScratchTable(aTableName)) return false;
  aTriggerList.reset();
  TzdSqlPSMDictionary* dictionary = aDatabase->GetPsmDictionary();
  if (dictionary == nullptr) return false;
  // Built aside: a trigger that cannot be read leaves the caller no half
  // list.
  std::unique_ptr<TzdSqlTriggerList> triggers;
  // The lock spans both the listing of the names and the loading of each trigger.
  dictionary->Lock();
  try {
    const TzdSqlNameList names = dictionary->TriggerListByTarget(aTableName);
    for (int32_t i = 0; i < names->Count(); ++i) {
      TzdSqlNodePtr node = dictionary->Load(pkTrigger, names->Get(i), nullptr);
      auto* trigger = dynamic_cast<TzdSqlCREATETRIGGER*>(node.get());
      // The cast is checked while node still owns the tree, so a node of another kind is freed as
      // the exception unwinds.
      if (trigger == nullptr) zdRaiseInvalidCast();
      node.release();
      // The list is made at the first trigger only, so a table without triggers yields a null list
      // and the answer false.
      if (triggers == nullptr) triggers = std::make_unique<TzdSqlTriggerList>();
      triggers->emplace_back(trigger);
    }
  } catch (...) {
    dictionary->Unlock();
    throw;
  }
  dictionary->Unlock();
  aTriggerList = std::move(triggers);
  return aTriggerList != nullptr;
}
