// The parser's second pass for conditions, value expressions and literals.
// See zdSQLParse_Compile.h.
//
// Every condition level is a node of its own, even with one member (later
// simplification removes the levels that carry nothing). Two checks end the
// pass with an error: a comparison whose right side is the NULL literal
// (it is never true; IS NULL is meant), and an aggregate inside the
// argument of MIN, MAX, SUM, AVG, MED, STD or LIST, outside any subquery.
#include <cstdint>
#include <utility>

#include "engine/sql/compile/zdSQLParse_Builder.h"

namespace {

// The value expression is the NULL literal alone (its one term's one
// factor).
bool IsNullLiteral(const TzdSqlSimpleExpression& aValue) {
  // The counts are tested first, so GetTerm(0) and GetFactor(0) are only reached when that element
  // exists. Both casts give null for another kind of node, which makes the answer false. Only the
  // top level is examined: in (NULL) the one factor is a TzdSqlFacCond, so it does not match.
  if (aValue.GetTermCount() != 1 || aValue.GetTerm(0)->GetFactorCount() != 1) return false;
  auto* factor = dynamic_cast<TzdSqlFacLit*>(aValue.GetTerm(0)->GetFactor(0));
  return factor != nullptr && dynamic_cast<TzdSqlNullLiteral*>(factor->GetLiteral()) != nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------
// Conditions

// boolean_term { OR boolean_term }
TzdSqlOwned<TzdSqlCondExp> TzdSqlTreeBuilder::SearchCondition(TzdSqlNode* aParent) {
  // Precedence comes from the nesting: a OR b AND c gives one condition with two terms, the second
  // holding two factors. Each child is built with the raw pointer of its parent, then released
  // into the Add or Set call, so until that moment the local owner holds it.
  TzdSqlOwned<TzdSqlCondExp> condition = New<TzdSqlCondExp>(aParent);
  List([&] { condition->AddCondTerm(BooleanTerm(condition.get()).release()); }, zdtkOR);
  return condition;
}

// boolean_factor { AND boolean_factor }
TzdSqlOwned<TzdSqlCondTerm> TzdSqlTreeBuilder::BooleanTerm(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCondTerm> term = New<TzdSqlCondTerm>(aParent);
  // Read before the factors are built, since building them consumes tokens.
  term->SetLocation(Last());
  List([&] { term->AddCondFactor(BooleanFactor(term.get()).release()); }, zdtkAND);
  return term;
}

// [ NOT ] boolean_primary
TzdSqlOwned<TzdSqlCondFactor> TzdSqlTreeBuilder::BooleanFactor(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCondFactor> factor = New<TzdSqlCondFactor>(aParent);
  factor->SetLocation(Last());
  // Opt and Code take no position, yet successive calls answer successive questions. They must
  // therefore be called in exactly the order of the grammar; an extra, missing or swapped call
  // would shift each answer after it.
  if (Opt()) {
    Skip(zdtkNOT);
    // The flag covers one primary only: NOT a AND b becomes a negated factor a and a plain factor
    // b in the same term.
    factor->SetUnaryNot(true);
  }
  factor->SetCondPrimary(BooleanPrimary(factor.get()).release());
  return factor;
}

// exists_predicate | unique_predicate | contains_predicate | value_expression
// [ tail ]
TzdSqlOwned<TzdSqlCP> TzdSqlTreeBuilder::BooleanPrimary(TzdSqlNode* aParent) {
  // The case numbers follow the order of the alternatives in the grammar line above, and the
  // argument of Code is their count. A new alternative has to keep both in step.
  switch (Code(4)) {
    case 0: {
      TzdSqlOwned<TzdSqlCPExists> exists = New<TzdSqlCPExists>(aParent);
      Skip(zdtkEXISTS);
      Skip(zdtkLeftParen);
      exists->SetSubQuery(SelectQuery(exists.get()).release());
      Skip(zdtkRightParen);
      return exists;
    }
    case 1: {
      TzdSqlOwned<TzdSqlCPUnique> unique = New<TzdSqlCPUnique>(aParent);
      Skip(zdtkUNIQUE);
      Skip(zdtkLeftParen);
      // UNIQUE takes a whole query expression, where EXISTS takes a single select.
      unique->SetSubQuery(QueryExpression(unique.get()).release());
      Skip(zdtkRightParen);
      return unique;
    }
    case 2: return ContainsPredicate(aParent);
    default: return ValuePredicate(aParent);
  }
}

// CONTAINS "(" name "," [ term { OR term } ] ")", term ::= [ factor { AND
// factor } ], factor ::= [ NOT ] [ STARTS WITH ] value_expression
TzdSqlOwned<TzdSqlCPContains> TzdSqlTreeBuilder::ContainsPredicate(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCPContains> contains = New<TzdSqlCPContains>(aParent);
  Skip(zdtkCONTAINS);
  Skip(zdtkLeftParen);
  contains->SetIndexName(Name());
  Skip(zdtkComma);
  // The outer list makes the OR level and the inner one the AND level. 'a' AND NOT 'b' OR 'c'
  // gives two terms: the first with factors 'a' and negated 'b', the second with 'c'.
  List(
      [&] {
        TzdSqlFullTextSearchTerm* term = contains->AddTerm(New<TzdSqlFullTextSearchTerm>(contains.get()).release());
        List(
            [&] {
              // Term and factor are attached first and filled afterwards through the pointer the
              // Add call returns; the value expression then gets a parent that already hangs in
              // the tree.
              TzdSqlFullTextSearchFactor* factor = term->AddFactor(New<TzdSqlFullTextSearchFactor>(term).release());
              if (Opt()) {
                Skip(zdtkNOT);
                factor->SetNegated(true);
              }
              // This is a second, separate question: NOT and STARTS WITH can both be present, and
              // NOT comes first.
              if (Opt()) {
                Skip(zdtkSTARTS);
                Skip(zdtkWITH);
                factor->SetStartsWith(true);
              }
              factor->SetExpr(ValueExpression(factor).release());
            },
            zdtkAND);
      },
      zdtkOR);
  Skip(zdtkRightParen);
  return contains;
}

// value_expression [ comparison_tail | [ NOT ] between_tail | [ NOT ]
// like_tail | [ NOT ] in_tail | match_tail | is_tail ]: the value is built
// first and moved under the predicate the tail makes (a comparison without
// operator when there is none).
TzdSqlOwned<TzdSqlCP> TzdSqlTreeBuilder::ValuePredicate(TzdSqlNode* aParent) {
  // The left value has to be complete before the tail is asked for, because its own answers and
  // tokens come first. At this point its parent is aParent, which is only provisional.
  TzdSqlOwned<TzdSqlSimpleExpression> left = ValueExpression(aParent);
  // -1 means that no tail follows and differs from 0, a comparison with an operator. Code is only
  // asked when there is a tail. A NOT in front of BETWEEN, LIKE or IN is not consumed here; those
  // methods ask for it themselves.
  const int32_t tail = Opt() ? Code(6) : -1;
  switch (tail) {
    case -1:
    case 0: return ComparisonPredicate(aParent, tail, std::move(left));
    case 1: return BetweenPredicate(aParent, std::move(left));
    case 2: return LikePredicate(aParent, std::move(left));
    case 3: return InPredicate(aParent, std::move(left));
    case 4: return MatchPredicate(aParent, std::move(left));
    default: return IsPredicate(aParent, std::move(left));
  }
}

TzdSqlOwned<TzdSqlCPSimple> TzdSqlTreeBuilder::ComparisonPredicate(TzdSqlNode* aParent, int32_t aTail,
    TzdSqlOwned<TzdSqlSimpleExpression> aLeft) {
  TzdSqlOwned<TzdSqlCPSimple> comparison = New<TzdSqlCPSimple>(aParent);
  // Adopt must run before release, since afterwards aLeft no longer holds the pointer. The other
  // predicate methods keep the same order.
  Adopt(aLeft.get(), comparison.get());
  comparison->SetSimpleExp1(aLeft.release());
  // A value standing alone as a condition ends here, with only the first expression set and no
  // operator token. This is also how a parenthesized arithmetic expression is carried.
  if (aTail < 0) return comparison;
  // The table is indexed by the same code that is added to roEQ below, so its order must match
  // that of TzdSqlRelOp. Code 2, for example, takes a zdtkLess token and stores roEQ + 2.
  static constexpr int32_t kOperators[] = {zdtkEqual,        zdtkLessEqual, zdtkLess,    zdtkGreater,
                                           zdtkGreaterEqual, zdtkNotEqual,  zdtkPercent, zdtkPercentPercent};
  const int32_t code = Code(8);
  const PTokenRecord operatorToken = Take(kOperators[code]);
  comparison->SetRelOp(static_cast<TzdSqlRelOp>(roEQ + code));
  comparison->SetRelOpTok(operatorToken);
  // The right side is either a quantified subquery or a value; just one of AllOrAnyClause and
  // SimpleExp2 gets set.
  if (Code(2) == 0) {
    TzdSqlOwned<TzdSqlAllOrAnyClause> quantified = New<TzdSqlAllOrAnyClause>(comparison.get());
    static constexpr int32_t kQuantifiers[] = {zdtkALL, zdtkANY, zdtkSOME};
    const int32_t quantifier = Code(3);
    Skip(kQuantifiers[quantifier]);
    // Only ALL, code 0, sets the flag to true. ANY and SOME, codes 1 and 2, both give false and
    // are the same thing in the tree.
    quantified->SetAll(quantifier == 0);
    Skip(zdtkLeftParen);
    quantified->SetSubQuery(SelectQuery(quantified.get()).release());
    Skip(zdtkRightParen);
    comparison->SetAllOrAnyClause(quantified.release());
  } else {
    // The NULL test applies to each of the eight operators but not to the quantified form. It runs
    // while the right side is still held locally, before it joins the comparison.
    TzdSqlOwned<TzdSqlSimpleExpression> right = ValueExpression(comparison.get());
    // Only the right side is checked: NULL = a is left to the predicate.
    if (IsNullLiteral(*right)) {
      // The position reported is that of the operator, not of the NULL, which is why the operator
      // token was kept.
      throw EzdInternalSQLException(u"Comparing against literal NULL is not allowed (" +
                                    TokenPosStr(operatorToken) + u"). Use an IS NULL test instead");
    }
    comparison->SetSimpleExp2(right.release());
  }
  return comparison;
}

TzdSqlOwned<TzdSqlCPBetween> TzdSqlTreeBuilder::BetweenPredicate(TzdSqlNode* aParent,
    TzdSqlOwned<TzdSqlSimpleExpression> aLeft) {
  TzdSqlOwned<TzdSqlCPBetween> between = New<TzdSqlCPBetween>(aParent);
  Adopt(aLeft.get(), between.get());
  between->SetSimpleExp(aLeft.release());
  // The NOT stands between the value and the keyword, so it is asked for only after the left value
  // has been placed.
  if (Opt()) {
    Skip(zdtkNOT);
    between->SetNegated(true);
  }
  Skip(zdtkBETWEEN);
  between->SetSimpleLow(ValueExpression(between.get()).release());
  // This AND belongs to BETWEEN. The bounds are value expressions, which take no AND of their own
  // outside parentheses. In a BETWEEN 1 AND 2 AND b, the first AND is consumed here and the second
  // by the list in BooleanTerm.
  Skip(zdtkAND);
  between->SetSimpleHigh(ValueExpression(between.get()).release());
  return between;
}

TzdSqlOwned<TzdSqlCPLike> TzdSqlTreeBuilder::LikePredicate(TzdSqlNode* aParent,
    TzdSqlOwned<TzdSqlSimpleExpression> aLeft) {
  TzdSqlOwned<TzdSqlCPLike> like = New<TzdSqlCPLike>(aParent);
  Adopt(aLeft.get(), like.get());
  like->SetSimpleExp(aLeft.release());
  if (Opt()) {
    Skip(zdtkNOT);
    like->SetNegated(true);
  }
  Skip(zdtkLIKE);
  like->SetPatternExp(ValueExpression(like.get()).release());
  // ESCAPE and IGNORE CASE are independent, but their order is fixed. Without ESCAPE no escape
  // expression is set, so readers of the node have to allow for its absence.
  if (Opt()) {
    Skip(zdtkESCAPE);
    like->SetEscapeExp(ValueExpression(like.get()).release());
  }
  if (Opt()) {
    Skip(zdtkIGNORE);
    Skip(zdtkCASE);
    like->SetIgnoreCase(true);
  }
  return like;
}

TzdSqlOwned<TzdSqlCPIn> TzdSqlTreeBuilder::InPredicate(TzdSqlNode* aParent, TzdSqlOwned<TzdSqlSimpleExpression> aLeft) {
  TzdSqlOwned<TzdSqlCPIn> in = New<TzdSqlCPIn>(aParent);
  Adopt(aLeft.get(), in.get());
  in->SetSimpleExp(aLeft.release());
  // The negation is stored in the clause node, not in the predicate. That node does not exist
  // until the subquery or list form is known, so the flag waits in a local.
  bool negated = false;
  if (Opt()) {
    Skip(zdtkNOT);
    negated = true;
  }
  Skip(zdtkIN);
  Skip(zdtkLeftParen);
  if (Code(2) == 0) {
    TzdSqlOwned<TzdSqlInSub> sub = New<TzdSqlInSub>(in.get());
    sub->SetNegated(negated);
    sub->SetSubQuery(SelectQuery(sub.get()).release());
    in->SetInClause(sub.release());
  } else {
    TzdSqlOwned<TzdSqlInSimple> values = New<TzdSqlInSimple>(in.get());
    values->SetNegated(negated);
    // The values are built with the TzdSqlInSimple node as parent while the list holds them. The
    // list is handed over once it is complete.
    TzdSqlOwned<TzdSqlSimpleExpressionList> list = New<TzdSqlSimpleExpressionList>(values.get());
    List([&] { list->Add(ValueExpression(values.get()).release()); }, zdtkComma);
    values->SetSimpleExpList(list.release());
    in->SetInClause(values.release());
  }
  Skip(zdtkRightParen);
  return in;
}

TzdSqlOwned<TzdSqlCPMatch> TzdSqlTreeBuilder::MatchPredicate(TzdSqlNode* aParent,
    TzdSqlOwned<TzdSqlSimpleExpression> aLeft) {
  TzdSqlOwned<TzdSqlCPMatch> match = New<TzdSqlCPMatch>(aParent);
  Adopt(aLeft.get(), match.get());
  match->SetSimpleExp(aLeft.release());
  Skip(zdtkMATCH);
  if (Opt()) {
    Skip(zdtkUNIQUE);
    match->SetUnique(true);
  }
  if (Opt()) {
    // The two tables run in parallel. SIMPLE is stored as moUnspec, so the node has no separate
    // option for that word; with no word at all, SetOption is not called.
    static constexpr int32_t kWords[] = {zdtkPARTIAL, zdtkFULL, zdtkSIMPLE};
    static constexpr TzdSqlMatchOption kOptions[] = {moPartial, moFull, moUnspec};
    const int32_t code = Code(3);
    Skip(kWords[code]);
    match->SetOption(kOptions[code]);
  }
  Skip(zdtkLeftParen);
  match->SetSubQuery(SelectQuery(match.get()).release());
  Skip(zdtkRightParen);
  return match;
}

TzdSqlOwned<TzdSqlCPIs> TzdSqlTreeBuilder::IsPredicate(TzdSqlNode* aParent, TzdSqlOwned<TzdSqlSimpleExpression> aLeft) {
  TzdSqlOwned<TzdSqlCPIs> is = New<TzdSqlCPIs>(aParent);
  Adopt(aLeft.get(), is.get());
  is->SetSimpleExp(aLeft.release());
  Skip(zdtkIS);
  // NOT is kept apart from the operator: a IS NOT UNKNOWN stores the flag together with ioUnknown,
  // so whoever evaluates the node must combine the two.
  if (Opt()) {
    Skip(zdtkNOT);
    is->SetUnaryNot(true);
  }
  // Words and operators are parallel tables under one code and have to be changed together.
  static constexpr int32_t kWords[] = {zdtkNULL, zdtkTRUE, zdtkFALSE, zdtkUNKNOWN};
  static constexpr TzdSqlIsOp kOperators[] = {ioNull, ioTrue, ioFalse, ioUnknown};
  const int32_t code = Code(4);
  Skip(kWords[code]);
  is->SetIsOp(kOperators[code]);
  return is;
}

// ---------------------------------------------------------------------------
// Value expressions

// term { ( "+" | "-" | "||" ) term }: the operator in front of a term is
// kept in it (the first has aoPlus and no token).
TzdSqlOwned<TzdSqlSimpleExpression> TzdSqlTreeBuilder::ValueExpression(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlSimpleExpression> value = New<TzdSqlSimpleExpression>(aParent);
  value->SetLocation(Last());
  // These two locals pass each operator from the separator callback to the next term. Being local,
  // they are untouched by nested expressions, which have their own pair. For a - b || c the terms
  // carry plus with no token, then minus, then concatenation, and the flat list keeps the order
  // left to right.
  TzdSqlAddOp op = aoPlus;
  PTokenRecord opToken = nullptr;
  ListWith(
      [&] {
        TzdSqlTerm* term = value->AddTerm(Term(value.get()).release());
        term->SetAddOp(op);
        term->SetAddOpTok(opToken);
      },
      [&] {
        static constexpr int32_t kOperators[] = {zdtkPlus, zdtkMinus, zdtkConcat};
        const int32_t code = Code(3);
        opToken = Take(kOperators[code]);
        // The cast relies on TzdSqlAddOp numbering plus, minus and concatenation as 0, 1 and 2, in
        // the order of kOperators.
        op = static_cast<TzdSqlAddOp>(code);
      });
  return value;
}

// factor { ( "*" | "/" ) factor }
TzdSqlOwned<TzdSqlTerm> TzdSqlTreeBuilder::Term(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlTerm> term = New<TzdSqlTerm>(aParent);
  // This works as in ValueExpression: the operator before a factor is stored in that factor. The
  // first has moMul and a null token, so the token tells a written star from the default.
  TzdSqlMulOp op = moMul;
  PTokenRecord opToken = nullptr;
  ListWith(
      [&] {
        TzdSqlFac* factor = term->AddFactor(Factor(term.get()).release());
        factor->SetMulOp(op);
        factor->SetMulOpTok(opToken);
      },
      [&] {
        const int32_t code = Code(2);
        opToken = Take(code == 0 ? zdtkStar : zdtkSlash);
        op = code == 0 ? moMul : moDiv;
      });
  return term;
}

// [ "-" ] ( literal | column_reference | special_function |
// aggregate_function | "(" ( search_condition | select_query ) ")" |
// "?" | ":" name )
TzdSqlOwned<TzdSqlFac> TzdSqlTreeBuilder::Factor(TzdSqlNode* aParent) {
  // The sign comes before the kind of factor is known, so it is remembered here and set on
  // whichever node results at the end.
  bool minus = false;
  if (Opt()) {
    Skip(zdtkMinus);
    minus = true;
  }
  TzdSqlOwned<TzdSqlFac> result;
  switch (Code(7)) {
    case 0: {
      TzdSqlOwned<TzdSqlFacLit> factor = New<TzdSqlFacLit>(aParent);
      // The literal's own code is read while the argument is evaluated, thus before Literal asks
      // any question of its own.
      factor->SetLiteral(Literal(factor.get(), Code(12)).release());
      result = std::move(factor);
      break;
    }
    case 1: {
      // FVolatileFactors grows for column references, aggregates and subqueries. Literals and
      // parameters add nothing, while a function or a parenthesized condition adds only what the
      // factors inside it add. A new kind of factor needs a decision on which group it joins.
      ++FVolatileFactors;
      TzdSqlOwned<TzdSqlFacColumn> factor = New<TzdSqlFacColumn>(aParent);
      factor->SetFieldRef(ColumnReference(factor.get()).release());
      result = std::move(factor);
      break;
    }
    case 2: {
      TzdSqlOwned<TzdSqlFacFunc> factor = New<TzdSqlFacFunc>(aParent);
      factor->SetScalarFunc(SpecialFunction(factor.get()).release());
      result = std::move(factor);
      break;
    }
    case 3: {
      ++FVolatileFactors;
      TzdSqlOwned<TzdSqlFacAgg> factor = New<TzdSqlFacAgg>(aParent);
      factor->SetAggregate(Aggregate(factor.get()).release());
      result = std::move(factor);
      break;
    }
    case 4: {
      Skip(zdtkLeftParen);
      // Parentheses around arithmetic take the condition route too. In (a + b) * c the first
      // factor is a TzdSqlFacCond whose condition, term and factor each have one member, ending in
      // a comparison without operator that holds a + b.
      if (Code(2) == 0) {
        TzdSqlOwned<TzdSqlFacCond> factor = New<TzdSqlFacCond>(aParent);
        factor->SetCondExp(SearchCondition(factor.get()).release());
        result = std::move(factor);
      } else {
        ++FVolatileFactors;
        TzdSqlOwned<TzdSqlFacSub> factor = New<TzdSqlFacSub>(aParent);
        factor->SetSubQuery(SelectQuery(factor.get()).release());
        result = std::move(factor);
      }
      Skip(zdtkRightParen);
      break;
    }
    case 5:
      Skip(zdtkQuestion);
      ++FParameters;
      result = New<TzdSqlFacParm>(aParent);
      break;
    default:
      Skip(zdtkColon);
      // Since the name is dropped, :x + :x counts as two parameters, just as ? + ? does.
      Name();  // not kept: parameters are numbered by position
      ++FParameters;
      result = New<TzdSqlFacParm>(aParent);
      break;
  }
  // Each branch above has set result by now, so the sign is stored even when it is false.
  result->SetUnaryMinus(minus);
  return result;
}

// "?" | ":" name
TzdSqlOwned<TzdSqlFacParm> TzdSqlTreeBuilder::Parameter(TzdSqlNode* aParent) {
  // IntervalLiteral uses this for its operand. It has to raise FParameters just as the two
  // parameter cases of Factor do, or the numbering by position would slip.
  if (Code(2) == 0) {
    Skip(zdtkQuestion);
  } else {
    Skip(zdtkColon);
    Name();
  }
  ++FParameters;
  return New<TzdSqlFacParm>(aParent);
}

// name [ "." ( name column_qualified_tail | "*" ) ] [ "(" [ value_expression
// { "," value_expression } ] ")" ]: names fill database, table and field
// from the right; name.* leaves the field nil (all columns of the table).
TzdSqlOwned<TzdSqlFieldRef> TzdSqlTreeBuilder::ColumnReference(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlFieldRef> reference = New<TzdSqlFieldRef>(aParent);
  // What the first name means depends on how many dots follow, so it is held back. a.b.c gives
  // database a, table b and field c; a.b gives table a and field b; b alone is a field.
  const PTokenRecord first = Name();
  if (!Opt()) {
    reference->SetFieldName(first);
  } else {
    Skip(zdtkDot);
    if (Code(2) == 0) {
      const PTokenRecord second = Name();
      if (Opt()) {
        Skip(zdtkDot);
        reference->SetDatabaseName(first);
        reference->SetTableName(second);
        reference->SetFieldName(Name());
      } else {
        reference->SetTableName(first);
        reference->SetFieldName(second);
      }
    } else {
      Skip(zdtkStar);
      reference->SetTableName(first);
      reference->SetWasWildcard(true);
    }
  }
  // A call such as f(x, 1) is stored as a field reference named f with two arguments. It thus
  // comes in through the column case of Factor and counts as volatile there.
  if (Opt()) {
    Skip(zdtkLeftParen);
    List([&] { reference->AddArg(ValueExpression(reference.get()).release()); }, zdtkComma);
    Skip(zdtkRightParen);
  }
  return reference;
}

// COUNT "(" ( "*" | set_quantifier value_expression ) ")" | ( MIN | MAX |
// SUM | AVG | MED | STD | LIST ) "(" set_quantifier value_expression ")"
TzdSqlOwned<TzdSqlAggregate> TzdSqlTreeBuilder::Aggregate(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlAggregate> aggregate = New<TzdSqlAggregate>(aParent);
  // Each aggregate is counted as soon as its node is made, COUNT included, so that an enclosing
  // aggregate can notice it.
  ++FAggregates;
  if (Code(2) == 0) {
    Skip(zdtkCOUNT);
    Skip(zdtkLeftParen);
    aggregate->SetAgFunction(agCount);
    // COUNT(*) leaves the expression unset, and that is what marks it. COUNT returns from this
    // branch and does not reach the nesting test below.
    if (Code(2) == 0) {
      Skip(zdtkStar);
    } else {
      aggregate->SetDistinct(SetQuantifier());
      aggregate->SetSimpleExpression(ValueExpression(aggregate.get()).release());
    }
    Skip(zdtkRightParen);
    return aggregate;
  }
  static constexpr int32_t kWords[] = {zdtkMIN, zdtkMAX, zdtkSUM, zdtkAVG, zdtkMED, zdtkSTD, zdtkLIST};
  const int32_t code = Code(7);
  Skip(kWords[code]);
  // The cast needs MIN to LIST to follow agMin in the order of kWords: code 2 is SUM and becomes
  // agMin + 2.
  aggregate->SetAgFunction(static_cast<TzdSQLAggFunction>(agMin + code));
  Skip(zdtkLeftParen);
  aggregate->SetDistinct(SetQuantifier());
  // Taken after this aggregate's own increment, so only those in the argument can change the
  // count. With SUM(MAX(a)) starting from 0, before is 1, MAX raises the counter to 2 and the
  // error is thrown. A subquery in the argument must leave FAggregates as it found it, or its
  // aggregates would be taken for nested ones.
  const int32_t before = FAggregates;
  TzdSqlOwned<TzdSqlSimpleExpression> argument = ValueExpression(aggregate.get());
  if (FAggregates != before) throw EzdInternalSQLException(u"Aggregate functions may not be nested");
  aggregate->SetSimpleExpression(argument.release());
  Skip(zdtkRightParen);
  return aggregate;
}

// NULL (nil) | value_expression
TzdSqlOwned<TzdSqlSimpleExpression> TzdSqlTreeBuilder::ResultExpression(TzdSqlNode* aParent) {
  // Used for the CAST operand and for THEN and ELSE results. Null is a valid result here and
  // stands for NULL, so the callers pass it on and readers of those fields must accept it.
  if (Code(2) == 0) {
    Skip(zdtkNULL);
    return nullptr;
  }
  return ValueExpression(aParent);
}

// [ USING ( CHARACTERS | OCTETS ) ]
TzdSqlCharLenResultUnit TzdSqlTreeBuilder::CharLengthUnits() {
  // The optional clause is asked for in here, so callers must call this exactly where USING may
  // stand, after the last argument and before the closing parenthesis. Without the clause,
  // characters are counted.
  if (!Opt()) return clruCharCount;
  Skip(zdtkUSING);
  const bool octets = Code(2) == 1;
  Skip(octets ? zdtkOCTETS : zdtkCHARACTERS);
  return octets ? clruBytes : clruCharCount;
}

// YEAR | MONTH | DAY | HOUR | MINUTE | SECOND
TzdSqlIntervalDef TzdSqlTreeBuilder::DatetimeField() {
  static constexpr int32_t kWords[] = {zdtkYEAR, zdtkMONTH, zdtkDAY, zdtkHOUR, zdtkMINUTE, zdtkSECOND};
  const int32_t code = Code(6);
  Skip(kWords[code]);
  // Needs the interval values to be consecutive from iYear in the order of kWords; MINUTE, for
  // instance, has code 4 and gives iYear + 4.
  return static_cast<TzdSqlIntervalDef>(iYear + code);
}

// The functions with a syntax of their own; every argument is built under
// the function node.
TzdSqlOwned<TzdSqlSimpleFunc> TzdSqlTreeBuilder::SpecialFunction(TzdSqlNode* aParent) {
  // The keyword is consumed here in each case, so the Body methods begin at the token after it.
  switch (Code(11)) {
    case 0: Skip(zdtkCASE); return CaseBody(aParent);
    case 1: Skip(zdtkCAST); return CastBody(aParent);
    case 2: {
      // A second code tells the two spellings apart, only to skip the right token. Both give the
      // same node.
      Skip(Code(2) == 0 ? zdtkCHARACTER_LENGTH : zdtkCHAR_LENGTH);
      TzdSqlOwned<TzdSqlsfCharLen> length = New<TzdSqlsfCharLen>(aParent);
      Skip(zdtkLeftParen);
      length->SetArg1(ValueExpression(length.get()).release());
      length->SetResultUnit(CharLengthUnits());
      Skip(zdtkRightParen);
      return length;
    }
    case 3: {
      Skip(zdtkOCTET_LENGTH);
      TzdSqlOwned<TzdSqlsfOctetLen> length = New<TzdSqlsfOctetLen>(aParent);
      Skip(zdtkLeftParen);
      length->SetArg1(ValueExpression(length.get()).release());
      Skip(zdtkRightParen);
      return length;
    }
    case 4: {
      Skip(zdtkCOALESCE);
      TzdSqlOwned<TzdSqlsfCoalesce> coalesce = New<TzdSqlsfCoalesce>(aParent);
      Skip(zdtkLeftParen);
      List([&] { coalesce->AddArg(ValueExpression(coalesce.get()).release()); }, zdtkComma);
      Skip(zdtkRightParen);
      return coalesce;
    }
    case 5: {
      Skip(zdtkEXTRACT);
      TzdSqlOwned<TzdSqlsfExtract> extract = New<TzdSqlsfExtract>(aParent);
      Skip(zdtkLeftParen);
      extract->SetXDef(DatetimeField());
      Skip(zdtkFROM);
      extract->SetArg1(ValueExpression(extract.get()).release());
      Skip(zdtkRightParen);
      return extract;
    }
    case 6: {
      Skip(zdtkNULLIF);
      TzdSqlOwned<TzdSqlsfNullIf> nullIf = New<TzdSqlsfNullIf>(aParent);
      Skip(zdtkLeftParen);
      nullIf->SetArg1(ValueExpression(nullIf.get()).release());
      Skip(zdtkComma);
      nullIf->SetArg2(ValueExpression(nullIf.get()).release());
      Skip(zdtkRightParen);
      return nullIf;
    }
    case 7: {
      Skip(zdtkPOSITION);
      TzdSqlOwned<TzdSqlsfPosition> position = New<TzdSqlsfPosition>(aParent);
      Skip(zdtkLeftParen);
      position->SetArg1(ValueExpression(position.get()).release());
      // IN is a plain separator here. ValueExpression stops before it, because an IN predicate is
      // only recognized one level up, in ValuePredicate.
      Skip(zdtkIN);
      position->SetArg2(ValueExpression(position.get()).release());
      position->SetResultUnit(CharLengthUnits());
      Skip(zdtkRightParen);
      return position;
    }
    case 8: Skip(zdtkSUBSTRING); return SubstringBody(aParent);
    // SYSTEM_ROW is the one function here without parentheses or arguments.
    case 9: Skip(zdtkSYSTEM_ROW); return New<TzdSqlsfSystemRow>(aParent);
    default: Skip(zdtkTRIM); return TrimBody(aParent);
  }
}

// ( value_expression AS data_type )
TzdSqlOwned<TzdSqlsfCast> TzdSqlTreeBuilder::CastBody(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlsfCast> cast = New<TzdSqlsfCast>(aParent);
  // The CAST keyword is already consumed, so the location is that of the opening parenthesis.
  cast->SetLocation(Take(zdtkLeftParen));
  cast->SetExp(ResultExpression(cast.get()).release());
  Skip(zdtkAS);
  // DataType returns a local record that is copied field by field into the node; a new type
  // attribute has to be added here as well or CAST will lose it. CompareFlags is an owned object
  // and is released to the node, which leaves the record without it.
  TDataType type = DataType(cast.get());
  cast->SetDataType(type.FieldType);
  cast->SetSize(type.Size);
  cast->SetDecimalPlaces(type.Decimals);
  cast->SetCharacterSet(type.CharacterSet);
  cast->SetCodepage(type.Codepage);
  cast->SetCollationName(type.CollationName);
  cast->SetLocale(type.Locale);
  cast->SetCompareFlags(type.CompareFlags.release());
  Skip(zdtkRightParen);
  return cast;
}

// ( value FROM start [ FOR length ] [ USING units ] )
TzdSqlOwned<TzdSqlsfSubString> TzdSqlTreeBuilder::SubstringBody(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlsfSubString> substring = New<TzdSqlsfSubString>(aParent);
  Skip(zdtkLeftParen);
  substring->SetArg1(ValueExpression(substring.get()).release());
  Skip(zdtkFROM);
  substring->SetArg2(ValueExpression(substring.get()).release());
  // Without FOR the third argument stays unset, which is different from a length of NULL given as
  // an expression.
  if (Opt()) {
    Skip(zdtkFOR);
    substring->SetArg3(ValueExpression(substring.get()).release());
  }
  substring->SetPositionUnits(CharLengthUnits());
  Skip(zdtkRightParen);
  return substring;
}

// ( [ LEADING | TRAILING | BOTH ] [ character ] [ FROM value ] )
TzdSqlOwned<TzdSqlsfTrim> TzdSqlTreeBuilder::TrimBody(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlsfTrim> trim = New<TzdSqlsfTrim>(aParent);
  Skip(zdtkLeftParen);
  if (Opt()) {
    static constexpr int32_t kWords[] = {zdtkLEADING, zdtkTRAILING, zdtkBOTH};
    static constexpr TzdSqlLTB kSides[] = {ltbLeading, ltbTrailing, ltbBoth};
    const int32_t code = Code(3);
    Skip(kWords[code]);
    trim->SetLTB(kSides[code]);
  }
  // A lone operand without FROM lands in Arg1, because Arg2 is filled only after a FROM. TRIM(a)
  // therefore has a in Arg1, while TRIM('x' FROM a) has 'x' in Arg1 and a in Arg2. Readers have to
  // check Arg2 to know which role Arg1 plays.
  if (Opt()) trim->SetArg1(ValueExpression(trim.get()).release());
  if (Opt()) {
    Skip(zdtkFROM);
    trim->SetArg2(ValueExpression(trim.get()).release());
  }
  Skip(zdtkRightParen);
  return trim;
}

// ( value_expression { WHEN value THEN result }+ | { WHEN condition THEN
// result }+ ) [ ELSE result ] END
TzdSqlOwned<TzdSqlsfCase> TzdSqlTreeBuilder::CaseBody(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlsfCase> caseNode = New<TzdSqlsfCase>(aParent);
  // The operand decides the form. CASE a WHEN 1 THEN ... compares values and fills the simple
  // list; CASE WHEN a = 1 THEN ... has full conditions and fills the other list. Only one of the
  // two lists is set.
  if (Code(2) == 0) {
    caseNode->SetCaseOperand(ValueExpression(caseNode.get()).release());
    auto* clauses = New<TzdSqlSimpleWhenClauseList>(caseNode.get()).release();
    caseNode->SetSimpleWhenClauseList(clauses);
    while (Opt()) {
      // The clause joins the list before its parts are built, so they can take it as parent. Add
      // returns a more general type; the cast back is valid because the object was created as this
      // type on the same line.
      auto* clause = static_cast<TzdSqlSimpleWhenClause*>(
          clauses->Add(New<TzdSqlSimpleWhenClause>(caseNode.get()).release()));
      Skip(zdtkWHEN);
      clause->SetWhenExp(ValueExpression(clause).release());
      Skip(zdtkTHEN);
      clause->SetThenExp(ResultExpression(clause).release());
    }
  } else {
    auto* clauses = New<TzdSqlWhenClauseList>(caseNode.get()).release();
    caseNode->SetWhenClauseList(clauses);
    while (Opt()) {
      auto* clause = static_cast<TzdSqlWhenClause*>(clauses->Add(New<TzdSqlWhenClause>(caseNode.get()).release()));
      Skip(zdtkWHEN);
      clause->SetWhenExp(SearchCondition(clause).release());
      Skip(zdtkTHEN);
      clause->SetThenExp(ResultExpression(clause).release());
    }
  }
  if (Opt()) {
    Skip(zdtkELSE);
    // ELSE NULL passes null to SetElseExp, so the expression alone does not tell it from a missing
    // ELSE.
    caseNode->SetElseExp(ResultExpression(caseNode.get()).release());
  }
  Skip(zdtkEND);
  return caseNode;
}

// ---------------------------------------------------------------------------
// Literals

// The literal of the factor's group by its code: character string,
// unsigned integer, float, truth value, date, time, timestamp, interval,
// binary string, GUID, Unicode string, NULL.
TzdSqlOwned<TzdSqlLiteral> TzdSqlTreeBuilder::Literal(TzdSqlNode* aParent, int32_t aCode) {
  switch (aCode) {
    case 0: {
      // { [ N ] <string> }+: one literal of every part; any N makes it
      // national.
      TzdSqlOwned<TzdSQLStringLiteral> text = New<TzdSQLStringLiteral>(aParent);
      // The outer question is whether another part follows, the inner one whether that part has an
      // N. For 'a' N'b' the answers are yes, no, yes, yes, no. The flag is only ever set to true,
      // so a later part without N does not undo it.
      while (Opt()) {
        if (Opt()) {
          Skip(zdtkN);
          text->SetIsUnicode(true);
        }
        text->AddValue(Take(zdtkCharacterStringLiteral));
      }
      return text;
    }
    case 1: {
      TzdSqlOwned<TzdSqlIntegerLiteral> integer = New<TzdSqlIntegerLiteral>(aParent);
      // The token is also kept in a member, so it outlives this call; each further integer literal
      // replaces it.
      FLastIntegerToken = Take(zdtkUnsignedIntegerLiteral);
      // Take has moved FToken past the integer, so the literal is at FToken - 1. Nothing that
      // consumes tokens may come between these two lines.
      integer->SetValue(FTokens.TokenAsInt64(FToken - 1));
      return integer;
    }
    case 2: {
      TzdSqlOwned<TzdSqlFloatLiteral> number = New<TzdSqlFloatLiteral>(aParent);
      // Only the token is stored; its text is not converted here. The date, time, timestamp and
      // GUID cases do the same.
      number->SetValueToken(Take(zdtkFloatLiteral));
      return number;
    }
    case 3: {
      TzdSqlOwned<TzdSqlBooleanLiteral> truth = New<TzdSqlBooleanLiteral>(aParent);
      switch (Code(3)) {
        case 0:
          Skip(zdtkTRUE);
          truth->SetValue(TzdVariant::Boolean(true));
          break;
        case 1:
          Skip(zdtkFALSE);
          truth->SetValue(TzdVariant::Boolean(false));
          break;
        default:
          Skip(zdtkUNKNOWN);
          // UNKNOWN is a truth literal with a null value, not a TzdSqlNullLiteral, so
          // IsNullLiteral does not match it and a = UNKNOWN raises no error.
          truth->SetValue(TzdVariant::Null());
          break;
      }
      return truth;
    }
    case 4: {
      TzdSqlOwned<TzdSqlDateLiteral> date = New<TzdSqlDateLiteral>(aParent);
      Skip(zdtkDATE);
      date->SetValueToken(Take(zdtkCharacterStringLiteral));
      return date;
    }
    case 5: {
      TzdSqlOwned<TzdSqlTimeLiteral> time = New<TzdSqlTimeLiteral>(aParent);
      Skip(zdtkTIME);
      time->SetValueToken(Take(zdtkCharacterStringLiteral));
      return time;
    }
    case 6: {
      TzdSqlOwned<TzdSqlTimestampLiteral> timestamp = New<TzdSqlTimestampLiteral>(aParent);
      Skip(zdtkTIMESTAMP);
      timestamp->SetValueToken(Take(zdtkCharacterStringLiteral));
      return timestamp;
    }
    case 7: return IntervalLiteral(aParent);
    case 8: {
      TzdSqlOwned<TzdSqlBlobLiteral> blob = New<TzdSqlBlobLiteral>(aParent);
      // The X form may consist of several strings, added one after another; the bracketed form is
      // a single token.
      if (Code(2) == 0) {
        Skip(zdtkX);
        while (Opt()) blob->AddValueNewFormat(Take(zdtkCharacterStringLiteral));
      } else {
        blob->SetValueOldFormat(Take(zdtkBracketedBinaryStringLiteral));
      }
      return blob;
    }
    case 9: {
      TzdSqlOwned<TzdSqlGuidLiteral> guid = New<TzdSqlGuidLiteral>(aParent);
      Skip(zdtkGUID);
      guid->SetValueToken(Take(zdtkCharacterStringLiteral));
      return guid;
    }
    case 10: {
      TzdSqlOwned<TzdSqlUnicodeLiteral> text = New<TzdSqlUnicodeLiteral>(aParent);
      Skip(zdtkU);
      Skip(zdtkAmpersand);
      while (Opt()) text->AddValue(Take(zdtkCharacterStringLiteral));
      // UESCAPE follows the last part, so the escape is known only after the parts have been
      // added, and applying it cannot happen while adding them.
      if (Opt()) {
        Skip(zdtkUESCAPE);
        text->SetEscape(Take(zdtkCharacterStringLiteral));
      }
      return text;
    }
    default:
      // This is the node IsNullLiteral looks for. A NULL taken by ResultExpression does not come
      // through here and leaves no node.
      Skip(zdtkNULL);
      return New<TzdSqlNullLiteral>(aParent);
  }
}

// INTERVAL [ "+" | "-" ] ( parameter | <string> ) field [ TO field ]: a
// parameter factor is made under the literal's parent and held by the
// literal.
TzdSqlOwned<TzdSqlIntervalLiteral> TzdSqlTreeBuilder::IntervalLiteral(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlIntervalLiteral> interval = New<TzdSqlIntervalLiteral>(aParent);
  Skip(zdtkINTERVAL);
  if (Opt()) {
    // The sign belongs to the literal and is stored in it, separate from the unary minus of the
    // enclosing factor. Without a sign SetNegated is not called.
    const bool minus = Code(2) == 1;
    Skip(minus ? zdtkMinus : zdtkPlus);
    interval->SetNegated(minus);
  }
  if (Code(2) == 0) {
    interval->SetFactor(Parameter(aParent).release());
  } else {
    interval->SetValueToken(Take(zdtkCharacterStringLiteral));
  }
  interval->SetStartDef(DatetimeField());
  // The end field is set only for a range. '5' DAY has just a start, while '1 2' DAY TO HOUR has
  // start iYear + 2 and end iYear + 3. The order of the two fields is not checked here.
  if (Opt()) {
    Skip(zdtkTO);
    interval->SetEndDef(DatetimeField());
  }
  return interval;
}
