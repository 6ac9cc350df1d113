// The compile routines of the SQL parser's second pass (part of the unit
// zdSQLParse; used by TzdSQLParser only). One routine per construct of the
// grammar that builds something, each reading its choice codes in the order
// the recogniser wrote them (the contract at the head of
// zdSQLParse_Grammar.txt) and stepping over its tokens one by one; a routine
// makes its node under the given parent and hands it back owned, so that an
// error frees whatever was built.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/language/zdSQLTok.h"
#include "engine/sql/query/zdsqlTableExp.h"

// Checks of the walk itself (a code out of its range, a token of another
// kind): a disagreement with the grammar, asserted in debug builds.
#ifndef NDEBUG
#define ZD_BUILD_CHECK(aCondition) zdAssert(aCondition, u"zdSQLParse")
#else
#define ZD_BUILD_CHECK(aCondition) \
  do {                             \
  } while (0)
#endif

class TzdSqlTreeBuilder {
 public:
  TzdSqlTreeBuilder(const TTokenList& aTokens, const std::vector<int32_t>& aCodes, int32_t aCodeEnd)
      : FTokens(aTokens), FCodes(aCodes.data()), FCodeEnd(aCodeEnd) {}

  // sql_script: the batch with its options and statements.
  TzdSqlOwned<TzdSqlBlock> Script();
  int32_t GetCodePos() const { return FCode; }
  int32_t GetTokenPos() const { return FToken; }

  // A new node of class T under aParent, owned.
  template <class T>
  static TzdSqlOwned<T> New(TzdSqlNode* aParent) {
    return TzdSqlOwned<T>(zdCreate<T>(aParent));
  }
  // Moves an operand built before its parent under that parent: a left
  // operand under its predicate, a join under the query expression that
  // wraps it. The node keeps its owner, which still encloses it.
  static void Adopt(TzdSqlNode* aNode, TzdSqlNode* aNewParent);

  // --- reading codes and tokens ---------------------------------------------
  // The next code, one of 0 .. aCount - 1.
  int32_t Code(int32_t aCount) {
    ZD_BUILD_CHECK(FCode < FCodeEnd);
    const int32_t code = FCodes[FCode++];
    ZD_BUILD_CHECK(code >= 0 && code < aCount);
    (void)aCount;
    return code;
  }
  // [ X ] and each round of { X }: whether X follows.
  bool Opt() { return Code(2) == 1; }
  // Steps over the current token, of kind aToken.
  void Skip(int32_t aToken) {
    ZD_BUILD_CHECK(FTokens.GetTokenType(FToken) == aToken);
    (void)aToken;
    ++FToken;
  }
  // Skip, then the token's record.
  PTokenRecord Take(int32_t aToken) {
    Skip(aToken);
    return FTokens.TokenPtr(FToken - 1);
  }
  // The token consumed last (nil before the first).
  PTokenRecord Last() const { return FToken > 0 ? FTokens.TokenPtr(FToken - 1) : nullptr; }
  // The value of the integer token consumed last (32 bits; out of range is a
  // statement error).
  int32_t LastInt() const { return FTokens.TokenAsInt(FToken - 1); }
  // A separated list X { S X } or [ X { S X } ]: aItem for each item,
  // aSeparator for each separator between two.
  template <class TItem, class TSeparator>
  void ListWith(TItem&& aItem, TSeparator&& aSeparator) {
    if (Code(2) == 0) return;  // an optional list without items
    for (;;) {
      aItem();
      const int32_t code = Code(3);
      if (code == 0) {
        const int32_t last = Code(1);  // the list's closing 0
        (void)last;
        return;
      }
      ZD_BUILD_CHECK(code == 2);
      aSeparator();
      const int32_t item = Code(2);
      ZD_BUILD_CHECK(item == 1);
      (void)item;
    }
  }
  // The same with a token as the separator.
  template <class TItem>
  void List(TItem&& aItem, int32_t aSeparatorToken) {
    ListWith(aItem, [&] { Skip(aSeparatorToken); });
  }
  // identifier (one test: no code), name and [ "." name ].
  PTokenRecord Identifier();
  PTokenRecord Name();
  // name qualified_name_tail: the object in aSecond; the first name goes to
  // aFirst (the database) only when the tail is there.
  void QualifiedName(PTokenRecord& aFirst, PTokenRecord& aSecond);
  [[noreturn]] void RaiseNotSupported(const char16_t* aWhat);

  // --- script, statements, blocks ---------------------------------------------
  bool SwitchSign();
  TzdSqlOwned<TzdSqlRootNode> OptionedStatement(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> Statement(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlStatementBlock> CompoundStatement(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlStatementBlock> StatementList(TzdSqlNode* aParent);
  void EnableDisable();
  // routine_body (the bodies of procedures and triggers).
  TzdSqlOwned<TzdSqlStatementBlock> RoutineBody(TzdSqlNode* aParent);

  // --- queries -----------------------------------------------------------------
  TzdSqlOwned<TzdSqlTableExp> QueryExpression(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlSELECT> QuerySpecification(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlTableRef> TableReference(TzdSqlNode* aParent);

  // The collation clause (collation_opt): a locale or a collation name, and
  // compare flags made under aOwner only when the clause is there.
  struct TCollation {
    int32_t Locale = 0;
    PTokenRecord CollationName = nullptr;
    TzdSqlOwned<TzdSqlCompareFlags> CompareFlags;
  };
  TCollation Collation(TzdSqlNode* aOwner);
  // ordering_options (ORDER BY items and index columns).
  struct TOrdering {
    TCollation Collation;
    bool IgnoreCase = false;
    bool Descending = false;
    TzdNullBehaviour NullBehaviour = nbTop;
  };
  TOrdering OrderingOptions(TzdSqlNode* aOwner);

  // --- conditions and values ------------------------------------------------------
  TzdSqlOwned<TzdSqlCondExp> SearchCondition(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlSimpleExpression> ValueExpression(TzdSqlNode* aParent);
  // parameter: "?" or ":" name.
  TzdSqlOwned<TzdSqlFacParm> Parameter(TzdSqlNode* aParent);
  // A literal of the factor's group, chosen by aCode (0 .. 11).
  TzdSqlOwned<TzdSqlLiteral> Literal(TzdSqlNode* aParent, int32_t aCode);

  // --- data types ------------------------------------------------------------------
  struct TDataType {
    TzdFieldType FieldType = zdtInterval;
    int32_t Size = 0;
    int32_t Decimals = 0;
    int32_t IncStart = 1;
    int32_t IncStep = 1;
    int32_t Codepage = 0;
    PTokenRecord CharacterSet = nullptr;
    int32_t Locale = 0;
    PTokenRecord CollationName = nullptr;
    TzdSqlOwned<TzdSqlCompareFlags> CompareFlags;
  };
  // data_type; compare flags are made under aOwner.
  TDataType DataType(TzdSqlNode* aOwner);

  // --- the rest of the queries ----------------------------------------------------
  void JoinedTable(TzdSqlTableExp* aTableExp);
  void JoinClause(TzdSqlJoinTableExp* aJoin);
  void ParenthesizedQuery(TzdSqlTableExp* aTableExp);
  PTokenRecord CorrelationName();
  PTokenRecord CorrelationNameOpt();
  void SetAliasOfParent(TzdSqlTableExp* aTableExp, PTokenRecord aAlias);
  TzdSqlOwned<TzdSqlTableRef> TablePrimary(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlTableRef> FromItem(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlNonJoinTableExp> NonJoinTableExp(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlNonJoinTableTerm> NonJoinTableTerm(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlNonJoinTablePrimary> NonJoinTablePrimary(TzdSqlNode* aParent);
  bool SetQuantifier();
  void TopValue(TzdSqlSELECT* aSelect, bool aCount);
  TzdSqlOwned<TzdSqlSelectionList> SelectList(TzdSqlSELECT* aSelect);
  TzdSqlOwned<TzdSqlGroupColumnList> GroupByList(TzdSqlSELECT* aSelect);
  TzdSqlOwned<TzdSqlOrderList> OrderByList(TzdSqlSELECT* aSelect);

  // --- conditions and values ------------------------------------------------------
  TzdSqlOwned<TzdSqlCondTerm> BooleanTerm(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlCondFactor> BooleanFactor(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlCP> BooleanPrimary(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlCP> ValuePredicate(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlCPContains> ContainsPredicate(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlTerm> Term(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlFac> Factor(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlFieldRef> ColumnReference(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlSimpleFunc> SpecialFunction(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlsfCase> CaseBody(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlAggregate> Aggregate(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlSimpleExpression> ResultExpression(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlIntervalLiteral> IntervalLiteral(TzdSqlNode* aParent);
  TzdSqlCharLenResultUnit CharLengthUnits();
  TzdSqlIntervalDef DatetimeField();

  // --- data types ------------------------------------------------------------------
  int32_t LengthOpt(int32_t aDefault);
  void LargeObjectLength();
  void CharacterType(TDataType& aType, TzdSqlNode* aOwner);

 private:
  const TTokenList& FTokens;
  const int32_t* FCodes;
  int32_t FCodeEnd;
  int32_t FCode = 0;
  int32_t FToken = 0;
  // Aggregates made so far outside the query specification being built: an
  // aggregate's argument that makes one is a nested aggregate.
  int32_t FAggregates = 0;
  // The token of the unsigned integer literal made last (TOP's fixed count).
  PTokenRecord FLastIntegerToken = nullptr;
};
