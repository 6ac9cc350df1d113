// The unit's text routines, the log list, the column skeletons' members and
// the unit's start-up.
#include <algorithm>
#include <array>

#include "engine/base/zdllComponent.h"
#include "engine/base/zdllFormat.h"
#include "engine/mapping/zdsdFieldMapper.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/language/zdSQLTok.h"

namespace {

// In TzdFieldType order.
constexpr std::array<const char16_t*, kzdFieldTypeCount> kSqlTypeNames = {
    u" BOOL",       u" CHAR",     u" NCHAR",    u" TINYINT", u" WORD",    u" DWORD",    u" SHORTINT",  u" SMALLINT",
    u" INT",        u" LARGEINT", u" AUTOINC",  u" FLOAT",   u" REAL",    u" EXTENDED", u" MONEY",     u" DATE",
    u" TIME",       u" DATETIME", u" INTERVAL", u" BLOB",    u" TEXT",    u" IMAGE",    u" BYTEARRAY", u" SHORTSTRING",
    u" NULLSTRING", u" NVARCHAR", u" RECREV",   u" GUID",    u" DECIMAL", u" NTEXT",    u" FMTBCD"};

// Blank ! # $ % & ( ) + - . digits @ A-Z [ ] ^ _ a-z { } ~.
bool IsTableNameChar(char16_t aCh) {
  // Everything beyond ASCII is refused here. The ranges below leave gaps on purpose of the set:
  // backslash, backtick and the vertical bar fall through to the switch and are refused there.
  if (aCh > 126) return false;
  if (aCh >= u'0' && aCh <= u'9') return true;
  if (aCh >= u'@' && aCh <= u'[') return true;  // @, A-Z, [
  if (aCh >= u']' && aCh <= u'_') return true;  // ], ^, _
  if (aCh >= u'a' && aCh <= u'{') return true;  // a-z, {
  switch (aCh) {
    case u' ':
    case u'!':
    case u'#':
    case u'$':
    case u'%':
    case u'&':
    case u'(':
    case u')':
    case u'+':
    case u'-':
    case u'.':
    case u'}':
    case u'~':
      return true;
    default:
      return false;
  }
}

}  // namespace

// Builds the type as it appears in SQL text, with a leading blank so that it can directly follow a
// column name. A type beyond the name table gives an empty text, which also keeps the lookup below
// within the array.
std::u16string SqlTypeName(TzdFieldType aType, int32_t aDecimals, int32_t aSize) {
  if (static_cast<int32_t>(aType) >= kzdFieldTypeCount) return std::u16string();
  std::u16string text = kSqlTypeNames[aType];
  // String types show only their size and ignore the decimals: a size of 20 appends (20).
  if (zdIsStringType(aType)) return text + zdFormat(u"(%d)", {aSize});
  switch (aType) {
    case zdtSingle:
    case zdtDouble:
    case zdtExtended:
    case zdtCurrency:
      // Zero decimals means no suffix at all, and the size is not shown for these types.
      if (aDecimals != 0) text += zdFormat(u"(%d)", {aDecimals});
      break;
    case zdtBCD:
    case zdtFmtBCD:
      // Size comes first, then decimals: size 10 with 2 decimals appends (10, 2), and zero
      // decimals are still written.
      text += zdFormat(u"(%d, %d)", {aSize, aDecimals});
      break;
    default:
      break;
  }
  return text;
}

// Replaces unit for unit, so the length stays the same and a surrogate pair becomes two
// underscores. Different names can end up equal: a/b and a*b both give a_b, so the result is no
// unique key.
std::u16string zdSqlToValidTableName(std::u16string_view aName) {
  std::u16string text(aName);
  for (char16_t& ch : text) {
    if (!IsTableNameChar(ch)) ch = u'_';
  }
  return text;
}

bool zdSqlNameIsReserved(std::u16string_view aName) { return IsReservedWord(aName); }

// Positions count from 1, which leaves 0 to mean absent: b in abc gives 2.
int32_t zdSqlCharPos(char16_t aCh, std::u16string_view aText) {
  const size_t pos = aText.find(aCh);
  return pos == std::u16string_view::npos ? 0 : static_cast<int32_t>(pos) + 1;
}

void zdSqlSplitAtChar(char16_t aCh, std::u16string_view aText, std::u16string& aAfter, std::u16string& aBefore) {
  const size_t pos = aText.find(aCh);
  if (pos == std::u16string_view::npos) {
    aBefore.clear();
    aAfter = std::u16string(aText);
    return;
  }
  aBefore = std::u16string(aText.substr(0, pos));
  aAfter = std::u16string(aText.substr(pos + 1));
}

// Removes one pair of equal outer quotes, single or double; text whose ends differ comes back
// unchanged. Doubled quotes inside are not reduced: "a""b" gives a""b.
std::u16string zdSqlUnquote(std::u16string_view aText) {
  if (!aText.empty() && (aText.front() == u'"' || aText.front() == u'\'') && aText.back() == aText.front()) {
    // A lone quote is both first and last character, so it passes the test above and counts as an
    // empty quoted text.
    if (aText.size() == 1) return std::u16string();
    return std::u16string(aText.substr(1, aText.size() - 2));
  }
  return std::u16string(aText);
}

// ---------------------------------------------------------------------------
// TzdSqlLogList

int TzdSqlLogList::Add(const std::u16string& aText) {
  // Each entry is prefixed with the ticks since the previous one, padded to six digits: a gap of
  // 42 shows as [000042]. The first entry shows zero, and so does a clock that has not advanced or
  // has gone back, as the unsigned subtraction would wrap to a huge number.
  const uint64_t now = zdTimeoutTickCount();
  const uint64_t gap = llHasLast && now > LastLog ? now - LastLog : 0;
  llHasLast = true;
  LastLog = now;
  return TzdFastStringListIC::Add(zdFormat(u"[%.6d] ", {static_cast<unsigned long long>(gap)}) + aText);
}

// ---------------------------------------------------------------------------
// Column skeletons

TzdColumnList::~TzdColumnList() { Clear(); }

TzdColumn* TzdColumnList::GetColumn(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) throw EzdListError(u"List index out of bounds");
  return clItems[static_cast<size_t>(aIndex)].get();
}

// The list owns the column; the returned pointer survives later additions, because each column is
// allocated on its own, and ends with Clear. aInfo becomes the list's to free only when aHidden is
// true; otherwise it stays with the caller.
TzdColumn* TzdColumnList::AddColumn(const std::u16string& aName, TzdObject* aInfo, bool aHidden) {
  auto column = std::make_unique<TzdColumn>();
  column->SetName(aName);
  column->SetInfo(aInfo);
  column->SetHidden(aHidden);
  clItems.push_back(std::move(column));
  return clItems.back().get();
}

void TzdColumnList::Clear() {
  for (auto& column : clItems) {
    // Must run before the columns go, as they hold the only pointer the list has to the info. The
    // flag is read now, not when the column was added, so changing it in between changes who frees
    // the info.
    if (column->GetHidden()) zdFree(column->GetInfo());
  }
  clItems.clear();
}

void TzdSqlColumnDefiner::AddColumnDef(TzdSqlColumnListOwner*) { RaiseAbstract(); }

// ---------------------------------------------------------------------------
// Registration

void zdRegisterSqlNodeClasses(std::span<const TzdSqlNodeClassInfo* const> aClasses) {
  // Counts the classes registered so far, so a failure undoes exactly those, last first. If the
  // third class throws, done is 2 and entries 1 and 0 are removed; the failing one is not touched.
  size_t done = 0;
  try {
    for (; done < aClasses.size(); ++done) RegisterSqlNodeClass(*aClasses[done]);
  } catch (...) {
    while (done > 0) UnregisterSqlNodeClass(*aClasses[--done]);
    throw;
  }
}

void zdUnregisterSqlNodeClasses(std::span<const TzdSqlNodeClassInfo* const> aClasses) {
  // Runs in reverse order of registration. The index is unsigned, so the loop counts from size
  // down to 1 and uses i - 1; a test for i >= 0 would never end.
  for (size_t i = aClasses.size(); i > 0; --i) UnregisterSqlNodeClass(*aClasses[i - 1]);
}

namespace {

// Start-up and shutdown share this array, so a class added here is both registered and removed.
const TzdSqlNodeClassInfo* const kBaseClasses[] = {
    &TzdSqlBlock::ClassInfo(),      &TzdSqlColumn::ClassInfo(),   &TzdSqlFieldRef::ClassInfo(),
    &TzdSqlInsertItem::ClassInfo(), &TzdSqlNodeList::ClassInfo(), &TzdSqlStatementBlock::ClassInfo(),
};

void BaseStartup() { zdRegisterSqlNodeClasses(kBaseClasses); }

void BaseShutdown() { zdUnregisterSqlNodeClasses(kBaseClasses); }

// The record copier converts columns through the field converters, whose
// registry the converter unit fills.
constexpr const TzdUnit* kUses[] = {&zdllClassesUnit, &zdllStreamsUnit, &zdsdFieldMapperUnit};

}  // namespace

// Initialised at compile time, so other units can refer to it before any run-time initialisation;
// the classes themselves are registered only once BaseStartup is called.
constinit const TzdUnit zdsqlBaseUnit{u"zdsqlBase", &BaseStartup, &BaseShutdown, kUses};
