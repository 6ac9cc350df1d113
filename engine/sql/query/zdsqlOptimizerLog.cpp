// The optimizer log: shared texts, the writer and the compound line forms.
#include "engine/sql/query/zdsqlOptimizerLog.h"

#include <cmath>

#include "engine/base/zdllFormat.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/query/zdsqlRowRange.h"

// Turns index choices and key relations into lines of a statement batch's log. Small text
// functions translate enum values and flags, the writer decides whether a line goes out, and the
// compound forms at the end combine both to describe relations, ordered lists and table indexes.
// Normal and verbose lines end up in the same call on the block; the level is decided in the
// writer before that. The compound forms ask for the level once at the top, so a switched-off log
// costs no formatting or walking of lists.
std::u16string zdSqlLogRelOpText(TzdSqlRelOp aOp) {
  switch (aOp) {
    case roEQ: return u"=";
    case roLE: return u"<=";
    case roL: return u"<";
    case roG: return u">";
    case roGE: return u">=";
    case roNE: return u"<>";
    case roBeginsWith: return u"%";
    case roDoesNotBeginWith: return u"%%";
    case roInList: return u"IN";
    case roNotInList: return u"NOTIN";
    default: return u"";
  }
}

std::u16string zdSqlLogDupsText(TzdIndexDups aDups) {
  switch (aDups) {
    case idNone: return u"Unique";
    case idNull: return u"Unique (ignore nulls)";
    // Catches idAll and any other value that is not one of the two unique kinds.
    default: return u"Allow Dups";
  }
}

std::u16string zdSqlLogFilterText(bool aFiltered) { return aFiltered ? u"Filtered" : u"Unfiltered"; }
std::u16string zdSqlLogDirectionText(bool aAscending) { return aAscending ? u"ascending" : u"descending"; }
std::u16string zdSqlLogCaseText(bool aIgnoreCase) { return aIgnoreCase ? u"case-insensitive" : u"case-sensitive"; }

std::u16string zdSqlLogNullBehaviourText(TzdNullBehaviour aBehaviour) {
  switch (aBehaviour) {
    case nbTop: return u"nulls at top";
    case nbBottom: return u"nulls at bottom";
    case nbAsAscend: return u"nulls as ascend";
    case nbFilterNull: return u"no nulls";
    case nbFilterNonNull: return u"nulls only";
  }
  // Reached only by a value outside the cases above; the log then shows an empty text.
  return u"";
}

std::u16string zdSqlLogFlagText(bool aValue) { return aValue ? u"TRUE" : u"FALSE"; }
std::u16string zdSqlLogYesNoText(bool aValue) { return aValue ? u"Yes" : u"No"; }

// For example 1234567.0 is written as 1,234,567.
std::u16string zdSqlLogNumber(double aValue) { return zdSqlLogFormatNumber(u"%.0n", aValue); }

std::u16string zdSqlLogFormatNumber(std::u16string_view aFormat, double aValue) {
  // Fixed settings, not the machine's: the log reads the same everywhere.
  static const TzdFormatSettings settings = [] {
    TzdFormatSettings s;
    s.ThousandSeparator = u',';
    s.DecimalSeparator = u'.';
    return s;
  }();
  return zdFormat(aFormat, {aValue}, settings);
}

// --- the writer -----------------------------------------------------------------

bool TzdSqlOptimizerLog::NormalOn() const { return olBlock != nullptr && !olSuppressed && olBlock->GetLogging(); }

// Verbose includes normal: with normal logging off or the writer suppressed, verbose lines are
// dropped too, whatever the block's verbose setting. The block is therefore known to be non-null
// in the second operand.
bool TzdSqlOptimizerLog::VerboseOn() const { return NormalOn() && olBlock->GetVerboseLogging(); }

void TzdSqlOptimizerLog::LogNormal(const std::u16string& aText) const {
  if (NormalOn()) olBlock->LogNormal(aText);
}

void TzdSqlOptimizerLog::LogVerbose(const std::u16string& aText) const {
  // Goes through the block's LogNormal like a normal line, so both levels land in one log in the
  // order they were written.
  if (VerboseOn()) olBlock->LogNormal(aText);
}

void TzdSqlOptimizerLog::LogNormalF(const std::function<std::u16string()>& aBuild) const {
  // The level is asked before aBuild is called, so a callable with side effects must not be relied
  // on to run.
  if (NormalOn()) olBlock->LogNormal(aBuild());
}

void TzdSqlOptimizerLog::LogVerboseF(const std::function<std::u16string()>& aBuild) const {
  if (VerboseOn()) olBlock->LogNormal(aBuild());
}

void TzdSqlOptimizerLog::LogFlag(const std::u16string& aLabel, bool aValue) const {
  if (VerboseOn()) olBlock->LogNormal(zdFormat(u"%s %s", {aLabel, zdSqlLogFlagText(aValue)}));
}

void TzdSqlOptimizerLog::LogNumber(const std::u16string& aLabel, int64_t aValue) const {
  if (VerboseOn()) olBlock->LogNormal(zdFormat(u"%s %d", {aLabel, static_cast<long long>(aValue)}));
}

void TzdSqlOptimizerLog::Indent() const {
  // Ignores suppression and the logging level on purpose of balance: an Indent and its Outdent
  // both take effect even if either setting changes between them. The block itself must stay the
  // same between the two calls.
  if (olBlock != nullptr) olBlock->Indent();
}

void TzdSqlOptimizerLog::Outdent() const {
  if (olBlock != nullptr) olBlock->Outdent();
}

// --- compound forms -------------------------------------------------------------

namespace {

// A missing argument gives an empty text, so the line simply ends after the operator.
std::u16string ArgText(TzdSqlNode* aArg) { return aArg != nullptr ? aArg->ToString() : std::u16string(); }

std::u16string FieldName(TzdSqlFieldProxy* aField) { return aField != nullptr ? aField->Name() : std::u16string(); }

// The "Primary relation:" and "Secondary relation:" lines of each segment,
// through aWrite.
void WriteSegmentLines(TzdSqlKeyRelation* aRelation, const std::function<void(const std::u16string&)>& aWrite) {
  for (int32_t i = 0; i < aRelation->RelationFieldCount(); ++i) {
    const TzdSqlKeyRelationSegmentData& s = *aRelation->Segment(i);
    const std::u16string column = FieldName(s.RelationField);
    aWrite(zdFormat(u"Primary relation:%s %s %s",
                    {column, zdSqlLogRelOpText(s.RelationOperator), ArgText(s.ArgExpression)}));
    // A segment has a second bound only when this operator is set. A column limited to >= 10 and
    // <= 20 gives a primary line with ">= 10" and a secondary line with "<= 20"; a plain equality
    // gives the primary line alone.
    if (s.RelationOperatorB != roNone)
      aWrite(zdFormat(u"Secondary relation:%s %s %s",
                      {column, zdSqlLogRelOpText(s.RelationOperatorB), ArgText(s.ArgExpressionB)}));
  }
}

}  // namespace

void zdSqlLogKeyRelation(const TzdSqlOptimizerLog& aLog, TzdSqlKeyRelation* aRelation) {
  // Asked here because the lines below are formatted before LogNormal can test the level itself.
  if (!aLog.NormalOn() || aRelation == nullptr) return;
  aLog.LogNormal(u"Index name:" + aRelation->GetIndexName());
  WriteSegmentLines(aRelation, [&](const std::u16string& aLine) { aLog.LogNormal(aLine); });
}

void zdSqlLogKeyRelationVerbose(const TzdSqlOptimizerLog& aLog, TzdSqlKeyRelation* aRelation) {
  if (!aLog.VerboseOn() || aRelation == nullptr) return;
  aLog.LogVerbose(u"---------------");
  // The relation may have no conditional factor; the label is then written with nothing after it.
  TzdSqlCondFactor* factor = aRelation->GetCondFactor();
  aLog.LogVerbose(u"Conditional factor:" + (factor != nullptr ? factor->ToString() : std::u16string()));
  aLog.LogVerbose(u"Index name:" + aRelation->GetIndexName());
  aLog.LogVerbose(zdFormat(u"Columns in the key:%d", {aRelation->GetRelationKeyFieldCount()}));
  aLog.LogVerbose(zdFormat(u"Columns in the relation:%d", {aRelation->RelationFieldCount()}));
  WriteSegmentLines(aRelation, [&](const std::u16string& aLine) { aLog.LogVerbose(aLine); });
  aLog.LogVerbose(u"===============");
}

void zdSqlLogOrderedList(const TzdSqlOptimizerLog& aLog, const std::u16string& aHeading, TzdSqlRowRangeList* aList,
                         const TzdSqlLogTableNamer& aNamer) {
  // Past this point aNamer is called for each range, so it must hold a callable; an empty
  // std::function would throw.
  if (!aLog.VerboseOn() || aList == nullptr) return;
  aLog.LogVerbose(aHeading);
  for (int32_t i = 0; i < aList->Count(); ++i) {
    TzdSqlRowRange* range = aList->GetItem(i);
    aLog.LogVerbose(aNamer(range->GetTable()));
    TzdSqlKeyRelation* relation = range->GetKeyRelation();
    if (relation == nullptr) {
      aLog.LogVerbose(u"No relation found");
      // A range without a relation still gets its table name and this note, then the list goes on
      // with the next one.
      continue;
    }
    aLog.LogVerbose(zdFormat(u"Number of columns in relation: %d", {relation->RelationFieldCount()}));
    // All segments are gathered into one line, unlike the line-per-bound form above. A single
    // segment ID = 5 reads "( Column name:ID Primary argument expression:5 Operator:=)".
    std::u16string line = u"(";
    for (int32_t j = 0; j < relation->RelationFieldCount(); ++j) {
      const TzdSqlKeyRelationSegmentData& s = *relation->Segment(j);
      line += u" Column name:" + FieldName(s.RelationField) + u" Primary argument expression:" +
              ArgText(s.ArgExpression) + u" Operator:" + zdSqlLogRelOpText(s.RelationOperator);
      if (s.RelationOperatorB != roNone)
        line += u" Secondary argument expression:" + ArgText(s.ArgExpressionB) + u" Operator:" +
                zdSqlLogRelOpText(s.RelationOperatorB);
    }
    aLog.LogVerbose(line + u")");
    aLog.LogVerbose(u"Index name:" + relation->GetIndexName());
  }
}

namespace {

void LogTableIndexes(const TzdSqlOptimizerLog& aLog, TzdSqlTableProxy* aTable) {
  const int32_t count = aTable->IndexCount();
  if (count == 0) {
    aLog.LogVerbose(u"No indices");
    return;
  }
  aLog.LogVerbose(u"Indices:");
  for (int32_t i = 0; i < count; ++i) {
    const std::u16string name = aTable->IndexName(i);
    // These locals are passed to GetIndexProperties to be filled in, and are declared inside the
    // loop so that nothing carries over from the previous index.
    TzdIndexDups dups = idAll;
    bool filtered = false;
    int32_t segments = 0;
    TzdSqlIndexSegmentInfoArray info;
    std::u16string constraint;
    aTable->GetIndexProperties(name, dups, filtered, segments, info, constraint);
    aLog.LogVerbose(zdFormat(u"ix#:%d (%s), %s, %s, segments:%d",
                             {i, name, zdSqlLogDupsText(dups), zdSqlLogFilterText(filtered), segments}));
    if (segments == 0) {
      aLog.LogVerbose(u"no segments");
      continue;
    }
    // Bounded by both the reported count and the array's real size: with segments 3 and two
    // entries in info, two lines are written and nothing is read past the end.
    for (int32_t j = 0; j < segments && j < static_cast<int32_t>(info.size()); ++j) {
      const TzdSqlIndexSegmentInfo& s = info[static_cast<size_t>(j)];
      TzdSqlFieldProxy* field =
          s.FieldNo >= 0 && s.FieldNo < aTable->FieldCount() ? aTable->FieldNC(s.FieldNo) : nullptr;
      aLog.LogVerbose(zdFormat(u"seg#:%d, %s, %s, %s, %s",
                               {j, FieldName(field), zdSqlLogDirectionText(s.Ascending), zdSqlLogCaseText(s.IgnoreCase),
                                zdSqlLogNullBehaviourText(s.NullBehaviour)}));
    }
  }
}

}  // namespace

void zdSqlLogIndexList(const TzdSqlOptimizerLog& aLog, TzdSqlRowRangeList* aSources,
                       const TzdSqlLogTableNamer& aNamer) {
  if (!aLog.VerboseOn() || aSources == nullptr) return;
  aLog.LogVerbose(u"Indices");
  aLog.LogVerbose(u"-------");
  for (int32_t i = 0; i < aSources->Count(); ++i) {
    TzdSqlTableProxy* table = aSources->GetItem(i)->GetTable();
    aLog.LogVerbose(u"Table: " + aNamer(table));
    LogTableIndexes(aLog, table);
  }
  aLog.LogVerbose(u"=======");
}

// Returns the first reason that holds, so the order of the tests decides which text is shown when
// several apply. It only explains a choice and changes neither relation.
std::u16string zdSqlBetterReasonText(TzdSqlKeyRelation* aNew, TzdSqlKeyRelation* aOld) {
  if (aNew == nullptr || aOld == nullptr) return {};
  if (aNew->UniqueValue() && !aOld->UniqueValue()) return u"New key is unique";
  // Compared only when the new key is closed. If both are closed with equal depth 2 and the new
  // one has 3 segments against 2, the reason is "more segments"; if nothing here differs, control
  // falls through to the key uniqueness test.
  if (aNew->ClosedSegment()) {
    if (!aOld->ClosedSegment()) return u"New key is a closed interval";
    if (aNew->EqualKeyDepth() > aOld->EqualKeyDepth()) return u"New key has more equal segments";
    if (aNew->RelationFieldCount() > aOld->RelationFieldCount()) return u"New key has more segments";
  }
  // Tests the key's own uniqueness rather than UniqueValue, yet gives the same text as the first
  // test, so the log line alone does not tell which one matched.
  if (aNew->GetRelationKeyIsUnique() && !aOld->GetRelationKeyIsUnique()) return u"New key is unique";
  return {};
}

void zdSqlLogBetterReason(const TzdSqlOptimizerLog& aLog, TzdSqlKeyRelation* aNew, TzdSqlKeyRelation* aOld) {
  if (!aLog.VerboseOn()) return;
  const std::u16string reason = zdSqlBetterReasonText(aNew, aOld);
  // LogFlag appends the value, so the line reads, for example, "New key is unique TRUE".
  if (!reason.empty()) aLog.LogFlag(reason, true);
}
