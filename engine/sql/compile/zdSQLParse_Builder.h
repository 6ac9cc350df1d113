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
#include "engine/sql/statements/zdsqlStatements.h"

// Checks of the walk itself (a code out of its range, a token of another
// kind): a disagreement with the grammar, asserted in debug builds.
#ifndef NDEBUG
#define ZD_BUILD_CHECK(aCondition) zdAssert(aCondition, u"zdSQLParse")
#else
#define ZD_BUILD_CHECK(aCondition) \
  do {                             \
  } while (0)
#endif

class TzdSqlCREATETABLE;
class TzdSqlALTERTABLE;
class TzdSqlTreeBuilder {
 public:
  TzdSqlTreeBuilder(const TTokenList& aTokens, const std::vector<int32_t>& aCodes, int32_t aCodeEnd)
      : FTokens(aTokens), FCodes(aCodes.data()), FCodeEnd(aCodeEnd) {}

  // sql_script: the batch with its options and statements.
  TzdSqlOwned<TzdSqlBlock> Script();
  // The string tokens that carry a secret (passwords, encryption keys), in
  // text order, for whoever logs or shows the text.
  const std::vector<PTokenRecord>& GetSecretTokens() const { return FSecrets; }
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
  TzdSqlOwned<TzdSqlSELECT> SelectQuery(TzdSqlNode* aParent);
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
  TzdSqlOwned<TzdSqlCPSimple> ComparisonPredicate(TzdSqlNode* aParent, int32_t aTail,
                                                  TzdSqlOwned<TzdSqlSimpleExpression> aLeft);
  TzdSqlOwned<TzdSqlCPBetween> BetweenPredicate(TzdSqlNode* aParent, TzdSqlOwned<TzdSqlSimpleExpression> aLeft);
  TzdSqlOwned<TzdSqlCPLike> LikePredicate(TzdSqlNode* aParent, TzdSqlOwned<TzdSqlSimpleExpression> aLeft);
  TzdSqlOwned<TzdSqlCPIn> InPredicate(TzdSqlNode* aParent, TzdSqlOwned<TzdSqlSimpleExpression> aLeft);
  TzdSqlOwned<TzdSqlCPMatch> MatchPredicate(TzdSqlNode* aParent, TzdSqlOwned<TzdSqlSimpleExpression> aLeft);
  TzdSqlOwned<TzdSqlCPIs> IsPredicate(TzdSqlNode* aParent, TzdSqlOwned<TzdSqlSimpleExpression> aLeft);
  TzdSqlOwned<TzdSqlCPContains> ContainsPredicate(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlTerm> Term(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlFac> Factor(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlFieldRef> ColumnReference(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlSimpleFunc> SpecialFunction(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlsfCase> CaseBody(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlsfCast> CastBody(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlsfSubString> SubstringBody(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlsfTrim> TrimBody(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlAggregate> Aggregate(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlSimpleExpression> ResultExpression(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlIntervalLiteral> IntervalLiteral(TzdSqlNode* aParent);
  TzdSqlCharLenResultUnit CharLengthUnits();
  TzdSqlIntervalDef DatetimeField();

  // --- data types ------------------------------------------------------------------
  int32_t LengthOpt(int32_t aDefault);
  void LargeObjectLength();
  void NumberPairOpt(int32_t& aFirst, int32_t& aSecond);
  void NumericType(TDataType& aType);
  void BinaryType(TDataType& aType);
  void CharacterType(TDataType& aType, TzdSqlNode* aOwner);
  void PlainCharacterType(TDataType& aType);
  void NationalCharacterType(TDataType& aType);
  void CollationOptions(TzdSqlCompareFlags& aFlags);
  // The data type values as a routine's parameter, return or local type.
  static TzdSqlTypeDescription TypeDescription(const TDataType& aType);

  // --- column definitions, constraints, defaults -------------------------------
  TzdSqlOwned<TzdSqlTableElement> ColumnDefinition(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlTableConstraint> TableConstraint(TzdSqlNode* aParent);
  // default_value: the kind, and the literal for dtLiteral (under aParent).
  TzdSqlDefaultType DefaultValue(TzdSqlNode* aParent, TzdSqlOwned<TzdSqlLiteral>& aValue);
  void ReferentialActions(TzdSqlReferentialAction& aUpdate, TzdSqlReferentialAction& aDelete);
  // "(" name { "," name } ")" after its opening option: insert items.
  TzdSqlOwned<TzdSqlNodeList> NameList(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlColumn> ColumnNamed(TzdSqlNode* aParent, PTokenRecord aName);
  // [ CONSTRAINT name ]
  PTokenRecord ConstraintNameOpt();
  bool IfExistsOpt();

  // --- data definition -----------------------------------------------------------
  TzdSqlOwned<TzdSqlRootNode> Create(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> CreateTable(TzdSqlNode* aParent);
  void CreateTableAsQuery(TzdSqlCREATETABLE& aTable);
  void CreateTableOptions(TzdSqlCREATETABLE& aTable);
  TzdSqlOwned<TzdSqlRootNode> CreateIndex(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> CreateView(TzdSqlNode* aParent, int32_t aFirstToken);
  TzdSqlOwned<TzdSqlRootNode> CreateFunction(TzdSqlNode* aParent, int32_t aFirstToken);
  TzdSqlOwned<TzdSqlRootNode> CreateProcedure(TzdSqlNode* aParent, int32_t aFirstToken);
  TzdSqlOwned<TzdSqlRootNode> CreateTrigger(TzdSqlNode* aParent, int32_t aFirstToken);
  TzdSqlOwned<TzdSqlRootNode> CreateAssembly(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> CreateAlias(TzdSqlNode* aParent);
  TzdSqlRoutineCharacteristics RoutineCharacteristics();
  void ExternalNameOpt();
  TzdSqlOwned<TzdSqlRootNode> Alter(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> AlterTable(TzdSqlNode* aParent);
  void AlterIgnoreOrRestrict(TzdSqlALTERTABLE& aAlter);
  void AlterRename(TzdSqlALTERTABLE& aAlter);
  void AlterColumn(TzdSqlALTERTABLE& aAlter);
  TzdSqlOwned<TzdSqlRootNode> Drop(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> SetPasswords(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> Use(TzdSqlNode* aParent);
  // A string token that carries a secret: recorded, and refused inside a
  // routine or trigger body (whose text and tree are stored).
  PTokenRecord Secret(const char16_t* aWhat);

  // --- data manipulation and procedures -------------------------------------------
  TzdSqlOwned<TzdSqlRootNode> Insert(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlValueListList> ValuesClause(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> Update(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> Delete(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlCondExp> WhereOpt(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> LogMessage(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> AssertTable(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> Transaction(TzdSqlNode* aParent, int32_t aCode);
  TzdSqlOwned<TzdSqlRootNode> Return(TzdSqlNode* aParent);
  void ReturnedTable(TzdSqlRETURN* aReturn);
  TzdSqlOwned<TzdSqlRootNode> Declare(TzdSqlNode* aParent);
  std::vector<PTokenRecord> VariableNameList();
  TzdSqlOwned<TzdSqlRootNode> Set(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> If(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> While(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> Repeat(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> Call(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlExecStatement> RoutineInvocation(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> Try(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> Signal(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> ExecuteImmediate(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> Open(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> Fetch(TzdSqlNode* aParent);
  TzdSqlOwned<TzdSqlRootNode> Close(TzdSqlNode* aParent);

 private:
  const TTokenList& FTokens;
  const int32_t* FCodes;
  int32_t FCodeEnd;
  int32_t FCode = 0;
  int32_t FToken = 0;
  // Aggregates made so far outside the SELECT query being built: an
  // aggregate's argument that makes one is a nested aggregate.
  int32_t FAggregates = 0;
  // The token of the unsigned integer literal made last (TOP's fixed count).
  PTokenRecord FLastIntegerToken = nullptr;
  // Parameters and factors whose value may change between two evaluations
  // (column and variable references, calls, aggregates, subqueries) made
  // so far: a VALUES row that makes none may be merged (see Insert).
  int32_t FParameters = 0;
  int32_t FVolatileFactors = 0;
  // How deep the pass is in the body of a routine or trigger.
  int32_t FRoutineBodies = 0;
  std::vector<PTokenRecord> FSecrets;
};
