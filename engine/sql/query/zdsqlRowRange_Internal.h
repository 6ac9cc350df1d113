// What the row range files share among themselves: the truth of a filter
// node, the fitting of range values to their key columns and the scopes
// that restore table and context state on every way out.
#pragma once

#include <cstdint>
#include <exception>

#include "engine/base/zdllVariant.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"

class TzdSqlFieldProxy;
class TzdSqlNode;
class TzdSqlTableProxy;

// The truth of a filter node (a factor, a term or a condition); any other
// node is true.
TzdSqlTriStateBool zdSqlRowRangeNodeTruth(TzdSqlContext* aContext, TzdSqlNode* aNode);

// How a range value was fitted to its key column.
enum TzdSqlKeyFit : uint8_t {
  kfExact,    // the value is the column's own, unchanged
  kfRounded,  // a bound moved to the next value of the column's grid that keeps every qualifying key
  kfKeep,     // left for the cursor to convert: usable, inclusive, never decides a factor
  kfOpen,     // a bound beyond the column's range: that side is open
  kfEmpty     // no key can satisfy the comparison
};
// Which comparison the value takes part in.
enum TzdSqlKeyBound : uint8_t { kbEqual, kbLower, kbUpper };

// Fits aValue (not NULL) to aField's type for aBound, changing it where
// the answer is kfRounded (or an exact conversion); see TzdSqlKeyFit.
TzdSqlKeyFit zdSqlFitKeyValue(TzdSqlFieldProxy* aField, TzdVariant& aValue, TzdSqlKeyBound aBound);

// Sets AllowNull on and PadValues off for the evaluation of range values,
// and restores both.
class TzdSqlRangeValueScope {
 public:
  explicit TzdSqlRangeValueScope(TzdSqlContext* aContext) : FContext(aContext) {
    if (FContext == nullptr) return;
    FAllowNull = FContext->AllowNull;
    FPadValues = FContext->PadValues;
    FContext->AllowNull = true;
    FContext->PadValues = false;
  }
  ~TzdSqlRangeValueScope() {
    if (FContext == nullptr) return;
    FContext->AllowNull = FAllowNull;
    FContext->PadValues = FPadValues;
  }
  TzdSqlRangeValueScope(const TzdSqlRangeValueScope&) = delete;
  TzdSqlRangeValueScope& operator=(const TzdSqlRangeValueScope&) = delete;

 private:
  TzdSqlContext* FContext;
  bool FAllowNull = false;
  bool FPadValues = true;
};

// Clears the table's range when it goes; on the way out of an exception
// the failure to clear is swallowed (the first failure is the one that
// counts), otherwise it raises.
class TzdSqlRangeClearScope {
 public:
  explicit TzdSqlRangeClearScope(TzdSqlTableProxy* aTable) : FTable(aTable) {}
  ~TzdSqlRangeClearScope() noexcept(false);
  TzdSqlRangeClearScope(const TzdSqlRangeClearScope&) = delete;
  TzdSqlRangeClearScope& operator=(const TzdSqlRangeClearScope&) = delete;

 private:
  TzdSqlTableProxy* FTable;
  int FExceptions = std::uncaught_exceptions();
};
