// Aggregates (part of the expression unit zdsqlCondExp): COUNT, MIN, MAX,
// SUM, AVG, MED, STD and LIST over one value expression (none for
// COUNT(*)), with their counters. The SELECT drives an aggregate:
// CreateCounter before the rows, Update for every row of a group,
// GetAggregateValue for the group's result row, ResetCounters between
// groups, DeleteCounter at the end.
//
// What the counters keep true, and why:
// - Sums are exact where the values are: integers add in 128 bits (an Int64
//   result that does not fit raises "Arithmetic overflow.", never wraps),
//   currency in ten-thousandths, decimals exactly through the value module;
//   only floats add in double. A sum over integers is an Int64 value,
//   over currency a Currency value, over decimals a decimal.
// - Reset returns every counter to the empty state: a group whose first
//   value is not numeric never starts from the previous group's sum.
// - AVG over an integer type is the average truncated toward zero (0 over
//   no value), computed from the exact sum.
// - The values MED and STD keep, the texts of LIST and the DISTINCT sets
//   count their bytes against the statement's working-memory budget (see
//   zdsqlBase_Context.h). Past it they append to a temporary table of the
//   statement's database and are read back from there when the result is
//   asked for, with the same answers. DISTINCT uses a growing hash set of
//   its own (hash and equality of the value module), so a million values
//   do not walk long chains.
// - Counters reach the statement's context through Update; they are
//   deleted (DeleteCounter) before that context goes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllVariant.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

class TzdSqlTableProxy;
class TzdSqlFieldProxy;
class TzdSqlNodeList;
class TzdSqlValueSet;
class TzdSqlSpillDoubles;
class TzdSqlSpillTexts;

enum TzdSQLAggFunction : uint8_t { agCount, agMin, agMax, agSum, agAvg, agMed, agSTD, agList };

// "COUNT", "MIN" ... "LIST".
const char16_t* zdSqlAggFunctionName(TzdSQLAggFunction aFunction);

// The running state of one aggregate over one group.
class TAggCounter : public TzdObject {
 public:
  ZD_CLASS_NAME(TAggCounter)
  TAggCounter() = default;
  ~TAggCounter() override;

  int64_t GetCount() const { return FCount; }
  bool GetDistinct() const { return fDistinct; }
  void SetDistinct(bool aValue) { fDistinct = aValue; }
  // The statement's context (working memory, temporary tables); set by the
  // aggregate's Update before the first Add.
  TzdSqlContext* GetContext() const { return FContext; }
  void SetContext(TzdSqlContext* aContext) { FContext = aContext; }

  // Each raises EzdInternalSQLException "Not implemented" unless the
  // counter overrides it.
  virtual TzdVariant GetMax();
  virtual TzdVariant GetMin();
  virtual TzdVariant GetSum();
  virtual TzdVariant GetAvg();
  virtual TzdVariant GetMed();
  virtual TzdVariant GetSTD();
  virtual std::u16string GetList();
  virtual void Add(const TzdVariant& aValue);
  virtual void Increment();
  virtual void Reset();

  // The node whose text names an overflow ("Arithmetic overflow."): the
  // aggregate that owns the counter, its text made only for the message.
  void SetSource(TzdSqlNode* aSource) { FSource = aSource; }
  std::u16string SourceText() const { return FSource != nullptr ? FSource->ToString() : std::u16string(); }

 protected:
  int64_t FCount = 0;
  bool fDistinct = false;
  TzdSqlContext* FContext = nullptr;
  TzdSqlNode* FSource = nullptr;
};

class TAggCounterCount : public TAggCounter {
 public:
  ZD_CLASS_NAME(TAggCounterCount)
  void Add(const TzdVariant& aValue) override;
  void Increment() override;
  void Reset() override;
};

// MIN and MAX: the kept value by the generic value order.
class TAggCounterMin : public TAggCounter {
 public:
  ZD_CLASS_NAME(TAggCounterMin)
  TzdVariant GetMin() override;
  void Add(const TzdVariant& aValue) override;
  void Reset() override;

 protected:
  TzdVariant FKept;
  int FWanted = -1;  // the order that replaces the kept value
};

class TAggCounterMax : public TAggCounterMin {
 public:
  ZD_CLASS_NAME(TAggCounterMax)
  TAggCounterMax() { FWanted = 1; }
  TzdVariant GetMin() override { return TAggCounter::GetMin(); }
  TzdVariant GetMax() override { return TAggCounterMin::GetMin(); }
};

// The exact sum of SUM and AVG (and the mean of STD).
struct TzdSqlExactSum {
  __int128 Integers = 0;  // integer values
  __int128 Cents = 0;     // currency values in ten-thousandths
  double Floats = 0;
  TzdVariant Decimal;     // the decimal sum, Empty without decimals
  bool HasCurrency = false;
  bool HasFloat = false;
  bool HasValue = false;

  void Clear() { *this = TzdSqlExactSum(); }
  // Adds a numeric value (false for any other value, which adds nothing).
  bool Add(const TzdVariant& aValue);
  // The total in the kind of the values: Int64, Currency, decimal or
  // Double; false when an Int64 or Currency total does not fit.
  bool Total(TzdVariant& aResult) const;
  double AsDouble() const;
};

class TAggCounterSum : public TAggCounter {
 public:
  ZD_CLASS_NAME(TAggCounterSum)
  TzdVariant GetSum() override;
  void Add(const TzdVariant& aValue) override;
  void Reset() override;

 protected:
  TzdSqlExactSum FSum;
};

class TAggCounterAvg : public TAggCounterSum {
 public:
  ZD_CLASS_NAME(TAggCounterAvg)
  TzdVariant GetSum() override { return TAggCounter::GetSum(); }
  // NULL without a value; currency: Currency; others, integers included:
  // the sum divided by Count as a Double (an Int64 when it divides exactly).
  TzdVariant GetAvg() override;
  // For an integer-typed AVG: the integer sum divided by Count truncated
  // toward zero, exact whatever the size (NULL when the sum is not all
  // integers or there was no value).
  TzdVariant GetTruncatedIntegerAvg() const;
};

class TAggCounterMed : public TAggCounter {
 public:
  ZD_CLASS_NAME(TAggCounterMed)
  TAggCounterMed();
  ~TAggCounterMed() override;
  TzdVariant GetMed() override;
  void Add(const TzdVariant& aValue) override;
  void Reset() override;
  // The values have moved to a temporary table.
  bool GetSpilled() const;

 protected:
  std::unique_ptr<TzdSqlSpillDoubles> Values;
};

class TAggCounterStd : public TAggCounterMed {
 public:
  ZD_CLASS_NAME(TAggCounterStd)
  TzdVariant GetMed() override { return TAggCounter::GetMed(); }
  TzdVariant GetSTD() override;
  void Add(const TzdVariant& aValue) override;
  void Reset() override;

 private:
  double FSum = 0;
};

class TAggCounterList : public TAggCounter {
 public:
  ZD_CLASS_NAME(TAggCounterList)
  TAggCounterList();
  ~TAggCounterList() override;
  std::u16string GetList() override;
  void Add(const TzdVariant& aValue) override;
  void Reset() override;
  bool GetSpilled() const;

 private:
  std::unique_ptr<TzdSqlSpillTexts> StringValues;
};

class TzdSqlAggregate final : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlAggregate, TzdSqlNode)
  explicit TzdSqlAggregate(TzdSqlNode* aParent);
  ~TzdSqlAggregate() override;

  TzdSQLAggFunction GetAgFunction() const { return FAgFunction; }
  void SetAgFunction(TzdSQLAggFunction aValue) { FAgFunction = aValue; }
  // Nil for COUNT(*).
  TzdSqlSimpleExpression* GetSimpleExpression() const { return FSimpleExpression.get(); }
  void SetSimpleExpression(TzdSqlSimpleExpression* aValue) { FSimpleExpression.reset(aValue); }
  bool GetDistinct() const { return FDistinct; }
  void SetDistinct(bool aValue) { FDistinct = aValue; }
  TAggCounter* GetCounter() const { return FCounter.get(); }

  // --- types ----------------------------------------------------------------------
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext* aContext) override;
  int32_t GetDecimals(TzdSqlContext* aContext) override;
  // "COUNT()", "AVG(PD_TAUX)", "COUNT(DISTINCT X)".
  std::u16string GetTitle(bool aQualified);
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType);
  // COUNT, MIN, MAX and LIST take any type; the others a number.
  bool ValidType(TzdFieldType aType) const;
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext);

  // --- evaluation ---------------------------------------------------------------
  void AddAggregate(TzdSqlNodeList* aTarget);
  // The argument names a column of an enclosing query (binding it when
  // needed): the aggregate may then belong to that query, not to the one
  // it stands in. False without argument.
  bool IsOuterAggregate(TzdSqlContext* aContext);
  // The values come from a column of the grouping table.
  void CreateCounter(TzdSqlFieldProxy* aSourceField);
  // The values are the argument computed on the source rows. An argument
  // that is a plain column of aRowSource (the one table the rows are read
  // from; nil: none) is read from its field after the first row, without
  // the levels of the expression around it.
  void CreateCounter(TzdSqlSimpleExpression* aSourceExpression, TzdSqlContext* aContext,
                     TzdSqlTableProxy* aRowSource = nullptr);
  void Update(TzdSqlContext* aContext);
  TzdVariant GetAggregateValue();
  void ResetCounters();
  void DeleteCounter();

  // The argument's Unbind.
  void Unbind();

  // --- node operations ---------------------------------------------------------
  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  // A new counter of the function (the current one freed).
  void MakeCounter();
  // The DISTINCT set for values of that type, or the refusal of a type
  // DISTINCT cannot compare.
  void MakeValueList(TzdFieldType aType, int32_t aSize, int32_t aDecimals, TzdLocaleDescriptor* aLocale,
                     const std::u16string& aColumnName, const std::u16string& aExpressionText);
  // The values a spilled DISTINCT set holds that its memory part did not,
  // given to the counter once before its result is read.
  void FlushValueList();

  TzdSQLAggFunction FAgFunction = agCount;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExpression;
  bool FDistinct = false;
  std::unique_ptr<TAggCounter, TzdFreeDeleter> FCounter;
  TzdSqlFieldProxy* FSourceField = nullptr;
  TzdSqlSimpleExpression* FSourceExpression = nullptr;
  // The argument's column where it is a plain column of the row source,
  // decided at the first row (its evaluation through the expression has
  // resolved and bound it by then, raising what it raises).
  TzdSqlTableProxy* FRowSource = nullptr;
  TzdSqlFieldProxy* FSourceColumn = nullptr;
  bool FColumnDecided = true;
  std::unique_ptr<TzdSqlValueSet> ValueList;

 public:
  // The DISTINCT set (nil without DISTINCT or counter).
  TzdSqlValueSet* GetValueList() const { return ValueList.get(); }
};
