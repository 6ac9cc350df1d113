// The optimizer log (part of the query unit zdsqlTableExp): how the row
// builder and the join methods write their decisions into the log of the
// statement batch they work for, and the shared texts and line forms.
//
// What it keeps true, and why:
// - Normal lines go out when the batch logs; verbose lines only when the
//   batch logs verbosely as well. A writer without batch, or suppressed
//   (a column subquery after its first pass), writes nothing.
// - Nothing is formatted for a switched-off level: the lazy forms take a
//   callable that builds the text and is called only when the line is
//   written, and the compound forms (key relations, lists) ask first.
// - Numbers of the "%.0n" form use "," between thousands whatever the
//   machine's locale, so logs compare across machines.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/sql/expressions/zdsqlCondExp_Predicates.h"

class TzdSqlBlock;
class TzdSqlContext;
class TzdSqlKeyRelation;
class TzdSqlRowRangeList;
class TzdSqlTableProxy;

// --- shared texts -------------------------------------------------------------
// "=", "<=", "<", ">", ">=", "<>", "%", "%%", "IN", "NOTIN"; empty for roNone.
std::u16string zdSqlLogRelOpText(TzdSqlRelOp aOp);
// "Unique", "Unique (ignore nulls)", "Allow Dups".
std::u16string zdSqlLogDupsText(TzdIndexDups aDups);
// "Filtered" / "Unfiltered".
std::u16string zdSqlLogFilterText(bool aFiltered);
// "ascending" / "descending".
std::u16string zdSqlLogDirectionText(bool aAscending);
// "case-insensitive" / "case-sensitive".
std::u16string zdSqlLogCaseText(bool aIgnoreCase);
// "nulls at top", "nulls at bottom", "nulls as ascend", "no nulls",
// "nulls only".
std::u16string zdSqlLogNullBehaviourText(TzdNullBehaviour aBehaviour);
// "TRUE" / "FALSE" (labelled flag lines).
std::u16string zdSqlLogFlagText(bool aValue);
// "Yes" / "No" (the filter range line).
std::u16string zdSqlLogYesNoText(bool aValue);
// A number in the "%.0n" form: rounded to an integer, "," between
// thousands, whatever the locale.
std::u16string zdSqlLogNumber(double aValue);
// "Rows written: 1,234" and the like: aFormat holds one "%.0n".
std::u16string zdSqlLogFormatNumber(std::u16string_view aFormat, double aValue);

// Names a table in the log (the row builder passes its display name).
using TzdSqlLogTableNamer = std::function<std::u16string(TzdSqlTableProxy* aTable)>;

// Writes lines into a batch's log.
class TzdSqlOptimizerLog {
 public:
  // aBlock nil: a writer that writes nothing.
  explicit TzdSqlOptimizerLog(TzdSqlBlock* aBlock = nullptr) : olBlock(aBlock) {}

  TzdSqlBlock* GetBlock() const { return olBlock; }
  void SetBlock(TzdSqlBlock* aBlock) { olBlock = aBlock; }
  // While suppressed, no line at all is written.
  bool GetSuppressed() const { return olSuppressed; }
  void SetSuppressed(bool aValue) { olSuppressed = aValue; }

  // The level is on: ask before building an expensive line.
  bool NormalOn() const;
  bool VerboseOn() const;

  void LogNormal(const std::u16string& aText) const;
  void LogVerbose(const std::u16string& aText) const;
  // Lazy forms: aBuild runs only when the line is written.
  void LogNormalF(const std::function<std::u16string()>& aBuild) const;
  void LogVerboseF(const std::function<std::u16string()>& aBuild) const;
  // Verbose "%s %s" with "TRUE" / "FALSE".
  void LogFlag(const std::u16string& aLabel, bool aValue) const;
  // Verbose "%s %d".
  void LogNumber(const std::u16string& aLabel, int64_t aValue) const;
  void Indent() const;
  void Outdent() const;

 private:
  TzdSqlBlock* olBlock = nullptr;
  bool olSuppressed = false;
};

// Indents for its lifetime.
class TzdSqlLogIndent {
 public:
  explicit TzdSqlLogIndent(const TzdSqlOptimizerLog& aLog) : liLog(aLog) { liLog.Indent(); }
  ~TzdSqlLogIndent() { liLog.Outdent(); }
  TzdSqlLogIndent(const TzdSqlLogIndent&) = delete;
  TzdSqlLogIndent& operator=(const TzdSqlLogIndent&) = delete;

 private:
  const TzdSqlOptimizerLog& liLog;
};

// --- compound forms -------------------------------------------------------------
// The normal form (under "Using access path:"): "Index name:" and the
// segments' "Primary relation:" / "Secondary relation:" lines.
void zdSqlLogKeyRelation(const TzdSqlOptimizerLog& aLog, TzdSqlKeyRelation* aRelation);
// The verbose form used when relations are compared.
void zdSqlLogKeyRelationVerbose(const TzdSqlOptimizerLog& aLog, TzdSqlKeyRelation* aRelation);
// The verbose ordered list under aHeading ("Ordered list so far(inner to
// outer):" and the like).
void zdSqlLogOrderedList(const TzdSqlOptimizerLog& aLog, const std::u16string& aHeading, TzdSqlRowRangeList* aList,
                         const TzdSqlLogTableNamer& aNamer);
// The verbose index list of the sources, "Indices" ... "=======".
void zdSqlLogIndexList(const TzdSqlOptimizerLog& aLog, TzdSqlRowRangeList* aSources, const TzdSqlLogTableNamer& aNamer);
// The reason line after "New best key relation" (verbose flag line),
// nothing when no reason holds.
void zdSqlLogBetterReason(const TzdSqlOptimizerLog& aLog, TzdSqlKeyRelation* aNew, TzdSqlKeyRelation* aOld);
// The reason text itself, empty when none holds.
std::u16string zdSqlBetterReasonText(TzdSqlKeyRelation* aNew, TzdSqlKeyRelation* aOld);
