// The query unit zdsqlTableExp: the SELECT query, query
// expressions and set operations, table references and the FROM list,
// joined tables and the list nodes of a query, one file each by theme; the
// unit's small services, and its start-up, which registers its node
// classes.
//
// The services are declared before the unit's headers: those headers, and
// the row builder and the optimizer log that they include, use them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/base/zdllUnits.h"

class TzdLocaleDescriptor;
class TzdSqlTableProxy;

// Whether an order under locale aA and one under aB agree: aCommon := aA;
// with a locale in aA the answer is true when aB has none, else whether
// both are equal; without a locale in aA aCommon := aB and the answer is
// true. A false answer sets aCommon to none; a common descriptor that holds
// no locale becomes none.
bool zdSqlCommonLocale(TzdLocaleDescriptor* aA, TzdLocaleDescriptor* aB, TzdLocaleDescriptor*& aCommon);
bool zdSqlLocalesCompatible(TzdLocaleDescriptor* aA, TzdLocaleDescriptor* aB);
// aText split at the first aCh into the part before and the part after it,
// both upper-cased under the user's locale.
void zdSqlSplitUpper(char16_t aCh, std::u16string_view aText, std::u16string& aPart1, std::u16string& aPart2);
// " (" + aText + ")", or empty for an empty aText.
std::u16string zdSqlParenthesized(std::u16string_view aText);

// Numbers the tables without name or alias that the optimizer log names,
// in the order they are first named, so that the log never shows an object
// address. One numbering per statement: open a scope around a statement's
// execution; nested scopes (subqueries run as statements) share the
// outermost one.
class TzdSqlTableNumbering {
 public:
  // The table's number, from 1; a table not seen before gets the next one.
  int32_t NumberOf(const TzdSqlTableProxy* aTable);
  size_t Count() const { return tnTables.size(); }

 private:
  std::vector<std::pair<const TzdSqlTableProxy*, int32_t>> tnTables;
};

class TzdSqlTableNumberingScope {
 public:
  TzdSqlTableNumberingScope();
  ~TzdSqlTableNumberingScope();
  TzdSqlTableNumberingScope(const TzdSqlTableNumberingScope&) = delete;
  TzdSqlTableNumberingScope& operator=(const TzdSqlTableNumberingScope&) = delete;

 private:
  TzdSqlTableNumbering tnsNumbering;
  bool tnsOutermost = false;
};

// The table's name followed by zdSqlParenthesized of its alias, trimmed;
// when that is empty, "#INTERNAL_" and the table's number in the current
// statement's numbering (aNumbering when given).
std::u16string zdSqlTableDisplayName(const TzdSqlTableProxy* aTable, TzdSqlTableNumbering* aNumbering = nullptr);

#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "engine/sql/query/zdsqlTableExp_Lists.h"
#include "engine/sql/query/zdsqlTableExp_QueryExp.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "engine/sql/query/zdsqlTableExp_TableRef.h"

// Registers the unit's node classes.
extern const TzdUnit zdsqlTableExpUnit;
