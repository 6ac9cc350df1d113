// The query unit's services and start-up; see zdsqlTableExp.h.
#include "engine/sql/query/zdsqlTableExp.h"

#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/expressions/zdsqlCondExp.h"

// ---------------------------------------------------------------------------
// Services

bool zdSqlCommonLocale(TzdLocaleDescriptor* aA, TzdLocaleDescriptor* aB, TzdLocaleDescriptor*& aCommon) {
  bool answer = true;
  aCommon = aA;
  if (aA != nullptr) {
    answer = aB == nullptr || aA->IsEqual(aB);
  } else {
    aCommon = aB;
  }
  // A null aCommon alone says nothing about agreement: two absent locales, or a shared one whose
  // GetLocale is 0, give true with null. Only the return value tells a conflict apart.
  if (!answer || (aCommon != nullptr && aCommon->GetLocale() == 0)) aCommon = nullptr;
  return answer;
}

bool zdSqlLocalesCompatible(TzdLocaleDescriptor* aA, TzdLocaleDescriptor* aB) {
  TzdLocaleDescriptor* common = nullptr;
  return zdSqlCommonLocale(aA, aB, common);
}

void zdSqlSplitUpper(char16_t aCh, std::u16string_view aText, std::u16string& aPart1, std::u16string& aPart2) {
  std::u16string after, before;
  // zdSqlSplitAtChar hands back the part after the character first, the reverse of this function's
  // own order. Splitting into locals also keeps aText readable should it view aPart1 or aPart2.
  zdSqlSplitAtChar(aCh, aText, after, before);
  aPart1 = zdWideLCMapString(before, kzdLocaleUserDefault, kzdLcmapUpperCase);
  aPart2 = zdWideLCMapString(after, kzdLocaleUserDefault, kzdLcmapUpperCase);
}

std::u16string zdSqlParenthesized(std::u16string_view aText) {
  return aText.empty() ? std::u16string() : u" (" + std::u16string(aText) + u")";
}

namespace {

// The numbering of the statement running on this thread; the thread's own
// one outside any statement, which starts again when it grows large.
thread_local TzdSqlTableNumbering* tCurrentNumbering = nullptr;
thread_local TzdSqlTableNumbering tThreadNumbering;
// Outside a statement nothing removes an entry, so this bounds both the thread's memory and the
// linear search in NumberOf.
constexpr size_t kThreadNumberingLimit = 4096;

}  // namespace

// The address is only compared, never followed, so an entry may outlive its table.
int32_t TzdSqlTableNumbering::NumberOf(const TzdSqlTableProxy* aTable) {
  for (const auto& [table, number] : tnTables) {
    if (table == aTable) return number;
  }
  // Entries are never removed singly, so size plus one is unused: with two tables known, the next
  // gets 3.
  const int32_t number = static_cast<int32_t>(tnTables.size()) + 1;
  tnTables.emplace_back(aTable, number);
  return number;
}

TzdSqlTableNumberingScope::TzdSqlTableNumberingScope() {
  // A nested scope leaves tnsOutermost false and its own numbering unused, so names keep counting
  // in the outer one.
  if (tCurrentNumbering != nullptr) return;
  tCurrentNumbering = &tnsNumbering;
  tnsOutermost = true;
}

TzdSqlTableNumberingScope::~TzdSqlTableNumberingScope() {
  // Only the scope that set the pointer clears it. It points into that scope's member, so it must
  // not outlast it, and the scope has to end on the thread that opened it.
  if (tnsOutermost) tCurrentNumbering = nullptr;
}

std::u16string zdSqlTableDisplayName(const TzdSqlTableProxy* aTable, TzdSqlTableNumbering* aNumbering) {
  // Name Orders with alias o gives "Orders (o)"; an alias alone gives "(o)" once trimmed. A number
  // is needed only when both are blank.
  std::u16string name = zdTrim(aTable->GetName() + zdSqlParenthesized(aTable->GetAlias()));
  if (!name.empty()) return name;
  TzdSqlTableNumbering* numbering = aNumbering != nullptr ? aNumbering : tCurrentNumbering;
  if (numbering == nullptr) {
    // The test comes before the lookup, so at 4096 entries even a table already numbered starts
    // the new count at 1.
    if (tThreadNumbering.Count() >= kThreadNumberingLimit) {
      tThreadNumbering = TzdSqlTableNumbering();
    }
    numbering = &tThreadNumbering;
  }
  return u"#INTERNAL_" + zdIntToStr(numbering->NumberOf(aTable));
}

// ---------------------------------------------------------------------------
// Start-up

namespace {

// The classes that a node-tree stream can name, in their registration
// order. The VALUES rows (TzdSqlValueItem, TzdSqlValueList,
// TzdSqlValueListList) are registered by the statements unit, which
// defines them.
const TzdSqlNodeClassInfo* const kClasses[] = {
    &TzdSqlGroupColumn::ClassInfo(),    &TzdSqlGroupColumnList::ClassInfo(),     &TzdSqlJoinTableExp::ClassInfo(),
    &TzdSqlNonJoinTableExp::ClassInfo(), &TzdSqlNonJoinTablePrimary::ClassInfo(), &TzdSqlNonJoinTableTerm::ClassInfo(),
    &TzdSqlOrderColumn::ClassInfo(),    &TzdSqlOrderItem::ClassInfo(),           &TzdSqlOrderList::ClassInfo(),
    &TzdSqlSELECT::ClassInfo(),         &TzdSqlSelection::ClassInfo(),           &TzdSqlSelectionList::ClassInfo(),
    &TzdSqlTableExp::ClassInfo(),       &TzdSqlTableRef::ClassInfo(),            &TzdSqlTableRefList::ClassInfo(),
    &TzdSqlUsingItem::ClassInfo(),      &TzdSqlUsingList::ClassInfo(),
};

void TableExpStartup() { zdRegisterSqlNodeClasses(kClasses); }

// Takes the same array as the start-up, so the two calls cover the same classes.
void TableExpShutdown() { zdUnregisterSqlNodeClasses(kClasses); }

constexpr const TzdUnit* kUses[] = {&zdsqlBaseUnit, &zdsqlCondExpUnit};

}  // namespace

// constinit makes this a constant initialization, so the descriptor is complete before dynamic
// initializers in other source files can read it.
constinit const TzdUnit zdsqlTableExpUnit{u"zdsqlTableExp", &TableExpStartup, &TableExpShutdown, kUses};
