// The correlation questions of the condition tree (part of the expression
// unit zdsqlCondExp): which equality ties a subquery's table to a table of
// the enclosing query, and which IN subquery may be read as a join. The
// SELECT's rewrites before its first bind ask them; they read the parsed
// form only (names as written), never a binding.
//
// What the answers keep true, and why:
// - A correlation is an equality of two plain columns (no unary minus, no
//   call, no ALL or ANY): only then does "the rows whose column equals the
//   other column" say the same as the comparison.
// - A negated factor never answers: NOT a = b is no correlation, and
//   NOT x IN (...) keeps its subquery.
// - An IN subquery is offered as a join only when the subquery reads one
//   named table and gives one of its plain columns, with nothing that
//   narrows the rows (see IzdSqlSubQuery::IsSingleColumnSource): the join
//   with the distinct values of that column then gives each outer row
//   exactly when the IN is True.
#include <string>

#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlCondExp_Operands.h"

namespace {

// A plain column operand: no unary minus, no call.
bool PlainColumn(TzdSqlSimpleExpression* aExpr, std::u16string& aTable, std::u16string& aColumn) {
  TzdSqlFac* factor = zdSqlOperandFactor(aExpr);
  if (factor == nullptr || factor->GetUnaryMinus() || zdSqlOperandColumnRef(aExpr) == nullptr) return false;
  return zdSqlOperandIsColumn(aExpr, aTable, aColumn);
}

}  // namespace

// ---------------------------------------------------------------------------
// The comparison

bool TzdSqlCPSimple::IsCorrelationTo(const std::u16string& aMasterTable, std::u16string& aColumnName,
                                     std::u16string& aCorrelatedColumn, std::u16string& aCorrelatedTable) {
  if (FRelOp != roEQ || FAllOrAnyClause != nullptr || FSimpleExp2 == nullptr) return false;
  std::u16string leftTable, leftColumn, rightTable, rightColumn;
  if (!PlainColumn(FSimpleExp1.get(), leftTable, leftColumn) ||
      !PlainColumn(FSimpleExp2.get(), rightTable, rightColumn))
    return false;
  auto master = [&](const std::u16string& aTable, const std::u16string& aColumn) {
    return zdSqlSameIdentifier(aTable, aMasterTable) &&
           (aColumnName.empty() || zdSqlSameIdentifier(aColumn, aColumnName));
  };
  if (master(leftTable, leftColumn)) {
    aColumnName = leftColumn;
    aCorrelatedColumn = rightColumn;
    aCorrelatedTable = rightTable;
    return true;
  }
  if (master(rightTable, rightColumn)) {
    aColumnName = rightColumn;
    aCorrelatedColumn = leftColumn;
    aCorrelatedTable = leftTable;
    return true;
  }
  return false;
}

bool TzdSqlCPSimple::IsCorrelationTo(const std::u16string& aDetailTable) {
  if (FRelOp != roEQ || FAllOrAnyClause != nullptr || FSimpleExp2 == nullptr) return false;
  std::u16string leftTable, leftColumn, rightTable, rightColumn;
  if (!PlainColumn(FSimpleExp1.get(), leftTable, leftColumn) ||
      !PlainColumn(FSimpleExp2.get(), rightTable, rightColumn))
    return false;
  return zdSqlSameIdentifier(leftTable, aDetailTable) != zdSqlSameIdentifier(rightTable, aDetailTable);
}

// ---------------------------------------------------------------------------
// The tree

bool TzdSqlCondExp::IsCorrelationTo(const std::u16string& aMasterTable, std::u16string& aColumnName,
                                    std::u16string& aCorrelatedColumn, std::u16string& aCorrelatedTable) {
  return GetCondTermCount() == 1 &&
         GetCondTerm(0)->IsCorrelationTo(aMasterTable, aColumnName, aCorrelatedColumn, aCorrelatedTable);
}

bool TzdSqlCondTerm::IsCorrelationTo(const std::u16string& aMasterTable, std::u16string& aColumnName,
                                     std::u16string& aCorrelatedColumn, std::u16string& aCorrelatedTable) {
  return GetCondFactorCount() == 1 &&
         GetCondFactor(0)->IsCorrelationTo(aMasterTable, aColumnName, aCorrelatedColumn, aCorrelatedTable);
}

bool TzdSqlCondFactor::IsCorrelationTo(const std::u16string& aMasterTable, std::u16string& aColumnName,
                                       std::u16string& aCorrelatedColumn, std::u16string& aCorrelatedTable) {
  auto* comparison = zdSqlExactCast<TzdSqlCPSimple>(FCondPrimary.get());
  return !FUnaryNot && comparison != nullptr &&
         comparison->IsCorrelationTo(aMasterTable, aColumnName, aCorrelatedColumn, aCorrelatedTable);
}

bool TzdSqlCondFactor::IsCorrelationTo(const std::u16string& aDetailTable) {
  auto* comparison = zdSqlExactCast<TzdSqlCPSimple>(FCondPrimary.get());
  return !FUnaryNot && comparison != nullptr && comparison->IsCorrelationTo(aDetailTable);
}

bool TzdSqlCondExp::ContainsCorrelatedInClause(const std::u16string& aMasterTableDatabase,
                                               const std::u16string& aMasterTable, TzdSqlCondFactor*& aInFactor,
                                               std::u16string& aMasterColumn, std::u16string& aCorrelatedDatabase,
                                               std::u16string& aCorrelatedTable, std::u16string& aCorrelatedColumn) {
  return GetCondTermCount() == 1 &&
         GetCondTerm(0)->ContainsCorrelatedInClause(aMasterTableDatabase, aMasterTable, aInFactor, aMasterColumn,
                                                    aCorrelatedDatabase, aCorrelatedTable, aCorrelatedColumn);
}

bool TzdSqlCondTerm::ContainsCorrelatedInClause(const std::u16string& aMasterTableDatabase,
                                                const std::u16string& aMasterTable, TzdSqlCondFactor*& aInFactor,
                                                std::u16string& aMasterColumn, std::u16string& aCorrelatedDatabase,
                                                std::u16string& aCorrelatedTable, std::u16string& aCorrelatedColumn) {
  for (int32_t i = 0; i < GetCondFactorCount(); ++i) {
    if (GetCondFactor(i)->ContainsCorrelatedInClause(aMasterTableDatabase, aMasterTable, aInFactor, aMasterColumn,
                                                     aCorrelatedDatabase, aCorrelatedTable, aCorrelatedColumn))
      return true;
  }
  return false;
}

// An IN subquery with a WHERE of its own is not offered, also when that
// WHERE correlates the subquery with aMasterTable: the join would compare
// through the correlation only and lose the comparison of the tested
// column with the selected one. Such a subquery stays an IN subquery.
bool TzdSqlCondFactor::ContainsCorrelatedInClause(const std::u16string& aMasterTableDatabase,
                                                  const std::u16string& aMasterTable, TzdSqlCondFactor*& aInFactor,
                                                  std::u16string& aMasterColumn, std::u16string& aCorrelatedDatabase,
                                                  std::u16string& aCorrelatedTable,
                                                  std::u16string& aCorrelatedColumn) {
  auto* in = dynamic_cast<TzdSqlCPIn*>(FCondPrimary.get());
  if (FUnaryNot || in == nullptr) return false;
  auto* sub = dynamic_cast<TzdSqlInSub*>(in->GetInClause());
  std::u16string table, column;
  if (sub == nullptr || sub->GetSubQuery() == nullptr || !PlainColumn(in->GetSimpleExp(), table, column)) return false;
  if (!table.empty() && !zdSqlSameIdentifier(table, aMasterTable)) return false;
  TzdSqlFieldRef* ref = zdSqlOperandColumnRef(in->GetSimpleExp());
  if (!zdSqlSameIdentifier(ref->GetDatabaseNameStr(), aMasterTableDatabase)) return false;
  std::u16string database, source, selected;
  if (!zdSqlSubQueryOf(sub->GetSubQuery())->IsSingleColumnSource(database, source, selected)) return false;
  aInFactor = this;
  aMasterColumn = column;
  aCorrelatedDatabase = database;
  aCorrelatedTable = source;
  aCorrelatedColumn = selected;
  return true;
}
