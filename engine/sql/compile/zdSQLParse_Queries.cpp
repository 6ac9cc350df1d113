// The parser's second pass for queries and table expressions: query
// expressions and set operations, joins, table references and the FROM
// list, the SELECT query with TOP, its select list, GROUP BY and
// ORDER BY, and the collation clause they share. See zdSQLParse_Compile.h.
#include <cstdint>
#include <limits>
#include <utility>

#include "engine/sql/compile/zdSQLParse_Builder.h"

// ---------------------------------------------------------------------------
// Query expressions

// ( joined_table | non_join_table_exp | parenthesized_query )
// { ( UNION | EXCEPT ) set_operation_quantifier non_join_table_term }
TzdSqlOwned<TzdSqlTableExp> TzdSqlTreeBuilder::QueryExpression(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlTableExp> tableExp = New<TzdSqlTableExp>(aParent);
  switch (Code(3)) {
    case 0: JoinedTable(tableExp.get()); break;
    case 1: tableExp->SetNonJoinTableExp(NonJoinTableExp(tableExp.get()).release()); break;
    default: ParenthesizedQuery(tableExp.get()); break;
  }
  while (Opt()) {
    const TzdSqlSetOp setOp = Code(2) == 0 ? soUnion : soExcept;
    Skip(setOp == soUnion ? zdtkUNION : zdtkEXCEPT);
    // ALL sets the flag; DISTINCT or nothing leaves it clear.
    bool all = false;
    if (Opt()) {
      all = Code(2) == 0;
      Skip(all ? zdtkALL : zdtkDISTINCT);
    }
    TzdSqlOwned<TzdSqlNonJoinTableTerm> term = NonJoinTableTerm(tableExp.get());
    tableExp->AddSetTerm(term.release(), setOp, all);
  }
  return tableExp;
}

// "(" query_expression ")" correlation_name_opt, into aTableExp.
void TzdSqlTreeBuilder::ParenthesizedQuery(TzdSqlTableExp* aTableExp) {
  Skip(zdtkLeftParen);
  aTableExp->SetNestedTableExp(QueryExpression(aTableExp).release());
  Skip(zdtkRightParen);
  if (const PTokenRecord alias = CorrelationNameOpt()) SetAliasOfParent(aTableExp, alias);
}

// A correlation name after a parenthesised query or a join chain names the
// table reference the query expression stands in; elsewhere (a statement,
// a UNIQUE subquery) there is none to name.
void TzdSqlTreeBuilder::SetAliasOfParent(TzdSqlTableExp* aTableExp, PTokenRecord aAlias) {
  auto* reference = dynamic_cast<TzdSqlTableRef*>(aTableExp->GetParent());
  if (reference == nullptr) {
    TzdSqlNode::RaiseStatementError(u"A correlation name is not allowed here" + TokenPosStr(aAlias));
  }
  reference->SetAlias(aAlias);
}

// [ AS ] name
PTokenRecord TzdSqlTreeBuilder::CorrelationName() {
  if (Opt()) Skip(zdtkAS);
  return Name();
}

PTokenRecord TzdSqlTreeBuilder::CorrelationNameOpt() { return Opt() ? CorrelationName() : nullptr; }

// table_primary join_clause { join_clause } correlation_name_opt, built
// left-deep into aTableExp: before each further clause the join built so
// far moves under a new query expression, the first table of the next join.
void TzdSqlTreeBuilder::JoinedTable(TzdSqlTableExp* aTableExp) {
  TzdSqlJoinTableExp* join = New<TzdSqlJoinTableExp>(aTableExp).release();
  aTableExp->SetJoinTableExp(join);
  join->SetTableRef1(TablePrimary(join).release());
  JoinClause(join);
  while (Opt()) {
    TzdSqlOwned<TzdSqlJoinTableExp> previous(aTableExp->TakeJoinTableExp());
    join = New<TzdSqlJoinTableExp>(aTableExp).release();
    aTableExp->SetJoinTableExp(join);
    auto* reference = New<TzdSqlTableRef>(join).release();
    join->SetTableRef1(reference);
    auto* wrapper = New<TzdSqlTableExp>(reference).release();
    reference->SetTableExp(wrapper);
    Adopt(previous.get(), wrapper);
    wrapper->SetJoinTableExp(previous.release());
    JoinClause(join);
  }
  if (const PTokenRecord alias = CorrelationNameOpt()) SetAliasOfParent(aTableExp, alias);
}

// CROSS JOIN table_primary | [ NATURAL ] [ INNER | LEFT [ OUTER ] | RIGHT
// [ OUTER ] | FULL [ OUTER ] ] JOIN table_primary [ ON search_condition |
// USING "(" using_column_list ")" ]
void TzdSqlTreeBuilder::JoinClause(TzdSqlJoinTableExp* aJoin) {
  if (Code(2) == 0) {
    Skip(zdtkCROSS);
    Skip(zdtkJOIN);
    aJoin->SetJoinType(jtCross);
    aJoin->SetTableRef2(TablePrimary(aJoin).release());
    return;
  }
  if (Opt()) {
    Skip(zdtkNATURAL);
    aJoin->SetNatural(true);
  }
  TzdSqlJoinType type = jtInner;
  if (Opt()) {
    static constexpr int32_t kWords[] = {zdtkINNER, zdtkLEFT, zdtkRIGHT, zdtkFULL};
    static constexpr TzdSqlJoinType kTypes[] = {jtInner, jtLeftOuter, jtRightOuter, jtFullOuter};
    const int32_t code = Code(4);
    Skip(kWords[code]);
    type = kTypes[code];
    if (code > 0 && Opt()) Skip(zdtkOUTER);
  }
  aJoin->SetJoinType(type);
  Skip(zdtkJOIN);
  aJoin->SetTableRef2(TablePrimary(aJoin).release());
  if (!Opt()) return;
  if (Code(2) == 0) {
    Skip(zdtkON);
    aJoin->SetCondExp(SearchCondition(aJoin).release());
    return;
  }
  Skip(zdtkUSING);
  Skip(zdtkLeftParen);
  TzdSqlOwned<TzdSqlUsingList> columns = New<TzdSqlUsingList>(aJoin);
  List(
      [&] {
        TzdSqlOwned<TzdSqlUsingItem> item = New<TzdSqlUsingItem>(aJoin);
        item->SetColumnName(Name());
        columns->Add(item.release());
      },
      zdtkComma);
  aJoin->SetUsingList(columns.release());
  Skip(zdtkRightParen);
}

// table_reference | "(" query_expression ")" correlation_name_opt
TzdSqlOwned<TzdSqlTableRef> TzdSqlTreeBuilder::TablePrimary(TzdSqlNode* aParent) {
  if (Code(2) == 0) return TableReference(aParent);
  TzdSqlOwned<TzdSqlTableRef> reference = New<TzdSqlTableRef>(aParent);
  Skip(zdtkLeftParen);
  reference->SetTableExp(QueryExpression(reference.get()).release());
  Skip(zdtkRightParen);
  if (const PTokenRecord alias = CorrelationNameOpt()) reference->SetAlias(alias);
  return reference;
}

// name qualified_name_tail correlation_name_opt | TABLE "(" name
// qualified_name_tail "(" arguments ")" ")" correlation_name
TzdSqlOwned<TzdSqlTableRef> TzdSqlTreeBuilder::TableReference(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlTableRef> reference = New<TzdSqlTableRef>(aParent);
  PTokenRecord database = nullptr, object = nullptr;
  if (Code(2) == 0) {
    QualifiedName(database, object);
    reference->SetDatabaseName(database);
    reference->SetTablename(object);
    if (const PTokenRecord alias = CorrelationNameOpt()) reference->SetAlias(alias);
    return reference;
  }
  Skip(zdtkTABLE);
  Skip(zdtkLeftParen);
  QualifiedName(database, object);
  reference->SetDatabaseName(database);
  reference->SetFuncName(object);
  Skip(zdtkLeftParen);
  List([&] { reference->AddParm(ValueExpression(reference.get()).release()); }, zdtkComma);
  Skip(zdtkRightParen);
  Skip(zdtkRightParen);
  reference->SetAlias(CorrelationName());
  return reference;
}

// ( joined_table | parenthesized_query | table_reference ) column_list_opt
TzdSqlOwned<TzdSqlTableRef> TzdSqlTreeBuilder::FromItem(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlTableRef> reference;
  if (Code(2) == 0) {
    // A joined table or a parenthesised query: a reference over a query
    // expression of its own, which gives the reference its correlation name.
    reference = New<TzdSqlTableRef>(aParent);
    auto* tableExp = New<TzdSqlTableExp>(reference.get()).release();
    reference->SetTableExp(tableExp);
    if (Code(2) == 0) {
      JoinedTable(tableExp);
    } else {
      ParenthesizedQuery(tableExp);
    }
  } else {
    reference = TableReference(aParent);
  }
  if (Opt()) {
    Skip(zdtkLeftParen);
    TzdSqlOwned<TzdSqlNodeList> columns = New<TzdSqlNodeList>(reference.get());
    List(
        [&] {
          TzdSqlOwned<TzdSqlInsertItem> item = New<TzdSqlInsertItem>(reference.get());
          item->SetColumnName(Name());
          columns->Add(item.release());
        },
        zdtkComma);
    reference->SetColumnList(columns.release());
    Skip(zdtkRightParen);
  }
  return reference;
}

// non_join_table_term
TzdSqlOwned<TzdSqlNonJoinTableExp> TzdSqlTreeBuilder::NonJoinTableExp(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlNonJoinTableExp> exp = New<TzdSqlNonJoinTableExp>(aParent);
  exp->SetNonJoinTableTerm(NonJoinTableTerm(exp.get()).release());
  return exp;
}

// non_join_table_primary { INTERSECT set_operation_quantifier
// non_join_table_primary }
TzdSqlOwned<TzdSqlNonJoinTableTerm> TzdSqlTreeBuilder::NonJoinTableTerm(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlNonJoinTableTerm> term = New<TzdSqlNonJoinTableTerm>(aParent);
  term->SetNonJoinTablePrimary(NonJoinTablePrimary(term.get()).release());
  while (Opt()) {
    Skip(zdtkINTERSECT);
    bool all = false;
    if (Opt()) {
      all = Code(2) == 0;
      Skip(all ? zdtkALL : zdtkDISTINCT);
    }
    TzdSqlOwned<TzdSqlNonJoinTablePrimary> primary = NonJoinTablePrimary(term.get());
    term->AddSetPrimary(primary.release(), all);
  }
  return term;
}

// select_query | "(" non_join_table_exp ")" | TABLE "("
// routine_invocation ")"
TzdSqlOwned<TzdSqlNonJoinTablePrimary> TzdSqlTreeBuilder::NonJoinTablePrimary(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlNonJoinTablePrimary> primary = New<TzdSqlNonJoinTablePrimary>(aParent);
  switch (Code(3)) {
    case 0: primary->SetSelectSt(SelectQuery(primary.get()).release()); break;
    case 1:
      Skip(zdtkLeftParen);
      primary->SetNonJoinTableExp(NonJoinTableExp(primary.get()).release());
      Skip(zdtkRightParen);
      break;
    default:
      Skip(zdtkTABLE);
      Skip(zdtkLeftParen);
      primary->SetExecStatement(RoutineInvocation(primary.get()).release());
      Skip(zdtkRightParen);
      break;
  }
  return primary;
}

// ---------------------------------------------------------------------------
// The SELECT query

// [ ALL | DISTINCT ]: whether DISTINCT is written.
bool TzdSqlTreeBuilder::SetQuantifier() {
  if (!Opt()) return false;
  const bool distinct = Code(2) == 1;
  Skip(distinct ? zdtkDISTINCT : zdtkALL);
  return distinct;
}

// SELECT set_quantifier [ TOP top_value [ PERCENT ] [ "," top_value ] ]
// select_list [ INTO name qualified_name_tail ] FROM table_reference_list
// [ WHERE ... ] [ GROUP BY ... ] [ HAVING ... ] [ ORDER BY ... ]
TzdSqlOwned<TzdSqlSELECT> TzdSqlTreeBuilder::SelectQuery(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlSELECT> select = New<TzdSqlSELECT>(aParent);
  // The aggregates of the subquery do not count for an enclosing one.
  const int32_t outerAggregates = FAggregates;
  Skip(zdtkSELECT);
  select->SetDistinct(SetQuantifier());
  if (Opt()) {
    Skip(zdtkTOP);
    TopValue(select.get(), true);
    if (Opt()) {
      Skip(zdtkPERCENT);
      select->SetLimitPercent(true);
    }
    if (Opt()) {
      Skip(zdtkComma);
      TopValue(select.get(), false);
    }
  }
  select->SetSelectionList(SelectList(select.get()).release());
  if (Opt()) {
    Skip(zdtkINTO);
    PTokenRecord database = nullptr, table = nullptr;
    QualifiedName(database, table);
    select->SetTargetDatabase(database);
    select->SetTargetTable(table);
  }
  Skip(zdtkFROM);
  TzdSqlOwned<TzdSqlTableRefList> tables = New<TzdSqlTableRefList>(select.get());
  List([&] { tables->Add(FromItem(select.get()).release()); }, zdtkComma);
  select->SetTableRefList(tables.release());
  if (Opt()) {
    Skip(zdtkWHERE);
    select->SetInWhere(true);
    select->SetCondExpWhere(SearchCondition(select.get()).release());
    select->SetInWhere(false);
  }
  if (Opt()) {
    Skip(zdtkGROUP);
    Skip(zdtkBY);
    select->SetGroupColumnList(GroupByList(select.get()).release());
  }
  if (Opt()) {
    Skip(zdtkHAVING);
    select->SetCondExpHaving(SearchCondition(select.get()).release());
  }
  if (Opt()) {
    Skip(zdtkORDER);
    Skip(zdtkBY);
    select->SetOrderList(OrderByList(select.get()).release());
  }
  FAggregates = outerAggregates;
  return select;
}

// top_value ::= parameter | value_expression: the row count (aCount) or
// the first row. A lone unsigned integer is kept as a number, any other
// expression as the expression.
void TzdSqlTreeBuilder::TopValue(TzdSqlSELECT* aSelect, bool aCount) {
  if (Code(2) == 0) {
    TzdSqlFacParm* parameter = Parameter(aSelect).release();
    aCount ? aSelect->SetLimitIntFactor(parameter) : aSelect->SetLimitStartFactor(parameter);
    return;
  }
  TzdSqlOwned<TzdSqlSimpleExpression> value = ValueExpression(aSelect);
  if (value->GetTermCount() == 1 && value->GetTerm(0)->GetFactorCount() == 1) {
    auto* factor = dynamic_cast<TzdSqlFacLit*>(value->GetTerm(0)->GetFactor(0));
    if (factor != nullptr && !factor->GetUnaryMinus() &&
        dynamic_cast<TzdSqlIntegerLiteral*>(factor->GetLiteral()) != nullptr) {
      // The literal's own token, read as a 32-bit count (a larger one is
      // the statement error of an integer out of range).
      const int32_t number = TokenToInteger(FLastIntegerToken);
      aCount ? aSelect->SetFixedLimitInt(number) : aSelect->SetFixedLimitStart(number);
      return;
    }
  }
  aCount ? aSelect->SetLimitIntExp(value.release()) : aSelect->SetLimitStartExp(value.release());
}

// select_item { "," select_item }; select_item ::= "*" | search_condition
// [ [ AS ] column_name ]
TzdSqlOwned<TzdSqlSelectionList> TzdSqlTreeBuilder::SelectList(TzdSqlSELECT* aSelect) {
  TzdSqlOwned<TzdSqlSelectionList> list = New<TzdSqlSelectionList>(aSelect);
  List(
      [&] {
        TzdSqlOwned<TzdSqlSelection> selection = New<TzdSqlSelection>(list.get());
        const bool star = Code(2) == 0;
        // One expression of one term of one factor: all columns, or the
        // condition.
        TzdSqlOwned<TzdSqlSimpleExpression> value = New<TzdSqlSimpleExpression>(selection.get());
        if (!star) value->SetLocation(Last());
        TzdSqlTerm* term = value->AddTerm(New<TzdSqlTerm>(value.get()).release());
        if (star) {
          Skip(zdtkStar);
          auto* factor = static_cast<TzdSqlFacColumn*>(term->AddFactor(New<TzdSqlFacColumn>(term).release()));
          factor->SetFieldRef(New<TzdSqlFieldRef>(factor).release());
        } else {
          auto* factor = static_cast<TzdSqlFacCond*>(term->AddFactor(New<TzdSqlFacCond>(term).release()));
          factor->SetCondExp(SearchCondition(factor).release());
        }
        selection->SetSimpleExpression(value.release());
        if (!star && Opt()) {
          if (Opt()) Skip(zdtkAS);
          TzdSqlOwned<TzdSqlColumn> column = New<TzdSqlColumn>(selection.get());
          column->SetColumnName(Name());
          selection->SetColumn(column.release());
        }
        list->Add(selection.release());
      },
      zdtkComma);
  return list;
}

// group_column { "," group_column }; group_column ::= name
// column_qualified_tail column_collation
TzdSqlOwned<TzdSqlGroupColumnList> TzdSqlTreeBuilder::GroupByList(TzdSqlSELECT* aSelect) {
  TzdSqlOwned<TzdSqlGroupColumnList> list = New<TzdSqlGroupColumnList>(aSelect);
  List(
      [&] {
        TzdSqlOwned<TzdSqlGroupColumn> column = New<TzdSqlGroupColumn>(aSelect);
        PTokenRecord table = nullptr, field = nullptr;
        QualifiedName(table, field);
        column->SetTableName(table);
        column->SetFieldName(field);
        TCollation collation = Collation(column.get());
        column->SetLocaleInt(collation.Locale);
        column->SetCollationName(collation.CollationName);
        column->SetCompareFlags(collation.CompareFlags.release());
        list->Add(column.release());
      },
      zdtkComma);
  return list;
}

// order_item { "," order_item }; order_item ::= ( order_column |
// <unsigned_integer_literal> ) ordering_options
TzdSqlOwned<TzdSqlOrderList> TzdSqlTreeBuilder::OrderByList(TzdSqlSELECT* aSelect) {
  TzdSqlOwned<TzdSqlOrderList> list = New<TzdSqlOrderList>(aSelect);
  List(
      [&] {
        TzdSqlOwned<TzdSqlOrderItem> item = New<TzdSqlOrderItem>(aSelect);
        if (Code(2) == 0) {
          TzdSqlOwned<TzdSqlOrderColumn> column = New<TzdSqlOrderColumn>(item.get());
          PTokenRecord table = nullptr, field = nullptr;
          QualifiedName(table, field);
          column->SetTableName(table);
          column->SetFieldName(field);
          item->SetColumn(column.release());
        } else {
          Skip(zdtkUnsignedIntegerLiteral);
          item->SetIndex(LastInt());
        }
        TOrdering ordering = OrderingOptions(item.get());
        item->SetLocaleInt(ordering.Collation.Locale);
        item->SetCollationName(ordering.Collation.CollationName);
        item->SetCompareFlags(ordering.Collation.CompareFlags.release());
        item->SetIgnoreCase(ordering.IgnoreCase);
        item->SetDescending(ordering.Descending);
        item->SetNullBehaviour(ordering.NullBehaviour);
        list->Add(item.release());
      },
      zdtkComma);
  return list;
}

// column_collation { IGNORE CASE } [ ASC | DESC ] [ NULLS ( FIRST | LAST |
// ONLY ) | NO NULLS ]
TzdSqlTreeBuilder::TOrdering TzdSqlTreeBuilder::OrderingOptions(TzdSqlNode* aOwner) {
  TOrdering ordering;
  ordering.Collation = Collation(aOwner);
  while (Opt()) {
    Skip(zdtkIGNORE);
    Skip(zdtkCASE);
    ordering.IgnoreCase = true;
  }
  if (Opt()) {
    ordering.Descending = Code(2) == 1;
    Skip(ordering.Descending ? zdtkDESC : zdtkASC);
  }
  if (Opt()) {
    if (Code(2) == 0) {
      Skip(zdtkNULLS);
      static constexpr int32_t kWords[] = {zdtkFIRST, zdtkLAST, zdtkONLY};
      static constexpr TzdNullBehaviour kBehaviours[] = {nbTop, nbBottom, nbFilterNonNull};
      const int32_t code = Code(3);
      Skip(kWords[code]);
      ordering.NullBehaviour = kBehaviours[code];
    } else {
      Skip(zdtkNO);
      Skip(zdtkNULLS);
      ordering.NullBehaviour = nbFilterNull;
    }
  }
  return ordering;
}

// [ ( COLLATE <string> | LOCALE <integer> ) { IGNORE ( KANA TYPE | NONSPACE
// | SYMBOLS | WIDTH ) } [ USE STRING SORT ] ]: with the clause, compare
// flags are always made.
TzdSqlTreeBuilder::TCollation TzdSqlTreeBuilder::Collation(TzdSqlNode* aOwner) {
  TCollation collation;
  if (!Opt()) return collation;
  if (Code(2) == 0) {
    Skip(zdtkCOLLATE);
    collation.CollationName = Take(zdtkCharacterStringLiteral);
  } else {
    Skip(zdtkLOCALE);
    Skip(zdtkUnsignedIntegerLiteral);
    collation.Locale = LastInt();
  }
  collation.CompareFlags = New<TzdSqlCompareFlags>(aOwner);
  CollationOptions(*collation.CompareFlags);
  return collation;
}

// { IGNORE ( KANA TYPE | NONSPACE | SYMBOLS | WIDTH ) } [ USE STRING SORT ]
void TzdSqlTreeBuilder::CollationOptions(TzdSqlCompareFlags& aFlags) {
  while (Opt()) {
    Skip(zdtkIGNORE);
    switch (Code(4)) {
      case 0:
        Skip(zdtkKANA);
        Skip(zdtkTYPE);
        aFlags.SetIgnoreKanaType(true);
        break;
      case 1:
        Skip(zdtkNONSPACE);
        aFlags.SetIgnoreNonSpace(true);
        break;
      case 2:
        Skip(zdtkSYMBOLS);
        aFlags.SetIgnoreSymbols(true);
        break;
      default:
        Skip(zdtkWIDTH);
        aFlags.SetIgnoreWidth(true);
        break;
    }
  }
  if (Opt()) {
    Skip(zdtkUSE);
    Skip(zdtkSTRING);
    Skip(zdtkSORT);
    aFlags.SetUseStringSort(true);
  }
}
