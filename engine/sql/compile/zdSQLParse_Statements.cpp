// The parser's second pass for data manipulation, transactions and the
// procedural statements: INSERT (and the merging of consecutive INSERTs),
// UPDATE, DELETE, ASSERT TABLE, DECLARE, SET, IF, WHILE, REPEAT, RETURN,
// TRY, SIGNAL, LOGMESSAGE, EXECUTE IMMEDIATE, cursors, CALL and routine
// invocations. See zdSQLParse_Compile.h.
#include <cstdint>
#include <utility>
#include <vector>

#include "engine/base/zdllStrings.h"
#include "engine/sql/compile/zdSQLParse_Builder.h"
#include "engine/sql/statements/zdsqlDataManip.h"

namespace {

// Two optional name tokens with the same text (case and quotes count).
bool SameNameToken(PTokenRecord a, PTokenRecord b) {
  if (a == nullptr || b == nullptr) return a == b;
  return TokenTextEquals(a, b);
}

// Names of the SQL objects compare without regard to case.
bool SameName(PTokenRecord aToken, PTokenRecord aOther) {
  return aToken != nullptr && aOther != nullptr &&
         TzdStringList::CompareOrdinalIgnoreCase(TokenUnquotedStr(aToken), TokenUnquotedStr(aOther)) == 0;
}

// The insert column list of aStatement names exactly aColumns.
bool SameColumns(TzdSqlINSERT* aStatement, const std::vector<PTokenRecord>* aColumns) {
  TzdSqlNodeList* list = aStatement->FInsertColumnList.get();
  if (list == nullptr || aColumns == nullptr) return list == nullptr && aColumns == nullptr;
  if (list->GetCount() != static_cast<int32_t>(aColumns->size())) return false;
  for (int32_t i = 0; i < list->GetCount(); ++i) {
    auto* item = static_cast<TzdSqlInsertItem*>(list->GetItem(i));
    if (!TokenTextEquals(item->GetColumnName(), (*aColumns)[static_cast<size_t>(i)])) return false;
  }
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// INSERT

// INSERT INTO name [ "." name ] ( DEFAULT VALUES | [ "(" names ")" ] (
// values_clause | query_expression ) )
//
// Consecutive INSERT ... VALUES statements of the script level into the same
// table, with the same database qualifier and the same column list (or
// none), are one statement with all their rows: the rows of a later one are
// built straight into the earlier statement, which is cheaper to compile and
// to run. Only rows that take no parameter and give the same values whenever
// they are evaluated are merged, so that the merged statement does what the
// separate ones would; the answer is kept on the statement (FRowsMergeable),
// so n INSERTs compile in linear time. Rows found not to qualify after they
// were built into the earlier statement are dropped and built again into
// their own statement (the walk steps back to where they began).
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Insert(TzdSqlNode* aParent) {
  Skip(zdtkINSERT);
  Skip(zdtkINTO);
  PTokenRecord database = nullptr, table = nullptr;
  QualifiedName(database, table);
  bool defaultValues = false, values = false;
  std::vector<PTokenRecord> columns;
  bool hasColumns = false;
  if (Code(2) == 0) {
    Skip(zdtkDEFAULT);
    Skip(zdtkVALUES);
    defaultValues = true;
  } else {
    if (Opt()) {
      hasColumns = true;
      Skip(zdtkLeftParen);
      List([&] { columns.push_back(Name()); }, zdtkComma);
      Skip(zdtkRightParen);
    }
    values = Code(2) == 0;
  }
  if (values) {
    auto* batch = dynamic_cast<TzdSqlBlock*>(aParent);
    auto* previous = batch != nullptr ? dynamic_cast<TzdSqlINSERT*>(batch->LastStatement()) : nullptr;
    if (previous != nullptr && previous->FValueListList && previous->FRowsMergeable && !previous->FDefaultValues &&
        TokenTextEquals(previous->FTableName, table) && SameNameToken(previous->FDatabaseName, database) &&
        SameColumns(previous, hasColumns ? &columns : nullptr)) {
      const int32_t code = FCode, token = FToken, aggregates = FAggregates, parmCount = batch->GetParmCount();
      const int32_t parameters = FParameters, volatileFactors = FVolatileFactors;
      TzdSqlOwned<TzdSqlValueListList> rows = ValuesClause(previous);
      if (FParameters == parameters && FVolatileFactors == volatileFactors) {
        previous->FValueListList->Merge(rows.get());
        return nullptr;
      }
      rows.reset();
      FCode = code;
      FToken = token;
      FAggregates = aggregates;
      batch->SetParmCount(parmCount);
      FParameters = parameters;
      FVolatileFactors = volatileFactors;
    }
  }
  TzdSqlOwned<TzdSqlINSERT> insert = New<TzdSqlINSERT>(aParent);
  insert->FDatabaseName = database;
  insert->FTableName = table;
  insert->FDefaultValues = defaultValues;
  if (defaultValues) return insert;
  if (hasColumns) {
    TzdSqlOwned<TzdSqlNodeList> list = New<TzdSqlNodeList>(insert.get());
    for (const PTokenRecord column : columns) {
      TzdSqlOwned<TzdSqlInsertItem> item = New<TzdSqlInsertItem>(insert.get());
      item->SetColumnName(column);
      list->Add(item.release());
    }
    insert->FInsertColumnList = std::move(list);
  }
  if (!values) {
    insert->FTableExp = QueryExpression(insert.get());
    return insert;
  }
  const int32_t parameters = FParameters, volatileFactors = FVolatileFactors;
  insert->FValueListList = ValuesClause(insert.get());
  insert->FRowsMergeable = FParameters == parameters && FVolatileFactors == volatileFactors;
  return insert;
}

// VALUES "(" insert_value { "," insert_value } ")" { "," "(" ... ")" };
// insert_value ::= DEFAULT | NULL | value_expression. The rows' nodes
// belong to aInsert.
TzdSqlOwned<TzdSqlValueListList> TzdSqlTreeBuilder::ValuesClause(TzdSqlNode* aInsert) {
  Skip(zdtkVALUES);
  TzdSqlOwned<TzdSqlValueListList> rows = New<TzdSqlValueListList>(aInsert);
  List(
      [&] {
        Skip(zdtkLeftParen);
        TzdSqlOwned<TzdSqlValueList> row = New<TzdSqlValueList>(rows.get());
        List(
            [&] {
              TzdSqlOwned<TzdSqlValueItem> item = New<TzdSqlValueItem>(row.get());
              switch (Code(3)) {
                case 0:
                  Skip(zdtkDEFAULT);
                  item->FDefault = true;
                  break;
                case 1: Skip(zdtkNULL); break;
                default: item->FSimplex = ValueExpression(item.get()); break;
              }
              row->Add(std::move(item));
            },
            zdtkComma);
        Skip(zdtkRightParen);
        rows->Add(std::move(row));
      },
      zdtkComma);
  return rows;
}

// ---------------------------------------------------------------------------
// UPDATE, DELETE, LOGMESSAGE, ASSERT TABLE, transactions

TzdSqlOwned<TzdSqlCondExp> TzdSqlTreeBuilder::WhereOpt(TzdSqlNode* aParent) {
  if (!Opt()) return nullptr;
  Skip(zdtkWHERE);
  return SearchCondition(aParent);
}

// UPDATE table_reference SET update_item { "," update_item } [ WHERE
// condition ]; update_item ::= name [ "." name ] "=" ( NULL |
// value_expression | DEFAULT ). A qualified column keeps only the column:
// its qualifier must name the target (its name or its correlation name),
// else the column named is not one of the target's.
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Update(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlUPDATE> update = New<TzdSqlUPDATE>(aParent);
  Skip(zdtkUPDATE);
  update->SetTableRef(TableReference(update.get()).release());
  Skip(zdtkSET);
  TzdSqlTableRef* target = update->GetTableRef();
  TzdSqlOwned<TzdSqlUpdateList> list = New<TzdSqlUpdateList>(update.get());
  List(
      [&] {
        TzdSqlOwned<TzdSqlUpdateItem> item = New<TzdSqlUpdateItem>(list.get());
        PTokenRecord qualifier = nullptr, column = nullptr;
        QualifiedName(qualifier, column);
        if (qualifier != nullptr && !SameName(qualifier, target->GetAlias()) &&
            !SameName(qualifier, target->GetTablename())) {
          TzdSqlNode::RaiseStatementError(u"Unknown column: " + TokenUnquotedStr(qualifier) + u"." +
                                          TokenUnquotedStr(column));
        }
        item->FColumnName = column;
        Skip(zdtkEqual);
        switch (Code(3)) {
          case 0: Skip(zdtkNULL); break;
          case 1: item->FSimplex = ValueExpression(item.get()); break;
          default:
            Skip(zdtkDEFAULT);
            item->FDefault = true;
            break;
        }
        list->Add(std::move(item));
      },
      zdtkComma);
  update->FUpdateList = std::move(list);
  update->FCondExpWhere = WhereOpt(update.get());
  return update;
}

// DELETE FROM table_reference [ WHERE condition ]
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Delete(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlDELETE> deletion = New<TzdSqlDELETE>(aParent);
  Skip(zdtkDELETE);
  Skip(zdtkFROM);
  deletion->SetTableRef(TableReference(deletion.get()).release());
  deletion->FCondExpWhere = WhereOpt(deletion.get());
  return deletion;
}

// LOGMESSAGE "(" [ value_expression { "," value_expression } ] ")"
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::LogMessage(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlLogStatement> log = New<TzdSqlLogStatement>(aParent);
  Skip(zdtkLOGMESSAGE);
  Skip(zdtkLeftParen);
  List([&] { log->AddParm(ValueExpression(log.get())); }, zdtkComma);
  Skip(zdtkRightParen);
  return log;
}

// ASSERT TABLE name "=" TABLE name [ IGNORE ORDER ]
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::AssertTable(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlAssertion> assertion = New<TzdSqlAssertion>(aParent);
  Skip(zdtkASSERT);
  Skip(zdtkTABLE);
  assertion->FTableName1 = Name();
  Skip(zdtkEqual);
  Skip(zdtkTABLE);
  assertion->FTableName2 = Name();
  if (Opt()) {
    Skip(zdtkIGNORE);
    Skip(zdtkORDER);
    assertion->FIgnoreOrder = true;
  }
  return assertion;
}

// START TRANSACTION [ SERIALIZABLE | SNAPSHOT ] (19), COMMIT [ WORK ] (20),
// ROLLBACK [ WORK ] (21).
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Transaction(TzdSqlNode* aParent, int32_t aCode) {
  if (aCode == 19) {
    TzdSqlOwned<TzdSqlBeginTransaction> begin = New<TzdSqlBeginTransaction>(aParent);
    Skip(zdtkSTART);
    Skip(zdtkTRANSACTION);
    if (Opt()) {
      const bool snapshot = Code(2) == 1;
      Skip(snapshot ? zdtkSNAPSHOT : zdtkSERIALIZABLE);
      begin->SetSnapshot(snapshot);
    }
    return begin;
  }
  TzdSqlOwned<TzdSqlRootNode> end;
  if (aCode == 20) {
    Skip(zdtkCOMMIT);
    end = New<TzdSqlCommitTransaction>(aParent);
  } else {
    Skip(zdtkROLLBACK);
    end = New<TzdSqlRollbackTransaction>(aParent);
  }
  if (Opt()) Skip(zdtkWORK);
  return end;
}

// ---------------------------------------------------------------------------
// Procedural statements

// RETURN [ search_condition | returned_table ]
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Return(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlRETURN> result = New<TzdSqlRETURN>(aParent);
  Skip(zdtkRETURN);
  if (Opt()) {
    if (Code(2) == 0) {
      result->FCondExp = SearchCondition(result.get());
    } else {
      ReturnedTable(result.get());
    }
  }
  return result;
}

// returned_table ::= "(" returned_table ")" | query_expression: the query
// expression, built under the RETURN, is wrapped as SELECT * FROM ( query ).
void TzdSqlTreeBuilder::ReturnedTable(TzdSqlRETURN* aReturn) {
  int32_t parentheses = 0;
  while (Code(2) == 0) {
    Skip(zdtkLeftParen);
    ++parentheses;
  }
  TzdSqlOwned<TzdSqlTableExp> query = QueryExpression(aReturn);
  for (; parentheses > 0; --parentheses) Skip(zdtkRightParen);
  TzdSqlOwned<TzdSqlSELECT> select = New<TzdSqlSELECT>(aReturn);
  TzdSqlOwned<TzdSqlTableRefList> tables = New<TzdSqlTableRefList>(select.get());
  TzdSqlOwned<TzdSqlTableRef> reference = New<TzdSqlTableRef>(select.get());
  Adopt(query.get(), reference.get());
  reference->SetTableExp(query.release());
  tables->Add(reference.release());
  select->SetTableRefList(tables.release());
  // One selection of all columns, as "*" makes it.
  TzdSqlOwned<TzdSqlSelectionList> list = New<TzdSqlSelectionList>(select.get());
  TzdSqlOwned<TzdSqlSelection> selection = New<TzdSqlSelection>(list.get());
  TzdSqlOwned<TzdSqlSimpleExpression> value = New<TzdSqlSimpleExpression>(selection.get());
  TzdSqlTerm* term = value->AddTerm(New<TzdSqlTerm>(value.get()).release());
  auto* factor = static_cast<TzdSqlFacColumn*>(term->AddFactor(New<TzdSqlFacColumn>(term).release()));
  factor->SetFieldRef(New<TzdSqlFieldRef>(factor).release());
  selection->SetSimpleExpression(value.release());
  list->Add(selection.release());
  select->SetSelectionList(list.release());
  aReturn->FSelect = std::move(select);
}

// identifier { "," identifier }
std::vector<PTokenRecord> TzdSqlTreeBuilder::VariableNameList() {
  std::vector<PTokenRecord> names;
  List([&] { names.push_back(Identifier()); }, zdtkComma);
  return names;
}

// DECLARE names ( data_type [ DEFAULT default_value ] | CURSOR FOR
// select_query ). A cursor is declared one at a time: a list of
// names would declare only the first.
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Declare(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlDECLAREStatement> declare = New<TzdSqlDECLAREStatement>(aParent);
  Skip(zdtkDECLARE);
  const std::vector<PTokenRecord> names = VariableNameList();
  if (Code(2) == 0) {
    TDataType type = DataType(declare.get());
    TzdSqlOwned<TzdSqlLiteral> value;
    TzdSqlDefaultType defaultType = dtNull;
    if (Opt()) {
      Skip(zdtkDEFAULT);
      defaultType = DefaultValue(declare.get(), value);
    }
    declare->AddLocals(names, TypeDescription(type), defaultType, std::move(value));
    return declare;
  }
  if (names.size() > 1) {
    TzdSqlNode::RaiseStatementError(u"DECLARE ... CURSOR declares one cursor" + TokenPosStr(names[1]));
  }
  Skip(zdtkCURSOR);
  Skip(zdtkFOR);
  declare->FCursorSelect = SelectQuery(declare.get());
  declare->AddLocal(TokenUnquotedStr(names[0]), declare->FCursorSelect.get());
  return declare;
}

// SET name [ "." name ] "=" ( NULL | DEFAULT | search_condition )
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Set(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlSETStatement> set = New<TzdSqlSETStatement>(aParent);
  Skip(zdtkSET);
  QualifiedName(set->FTargetAlias, set->FTarget);
  set->FIsNew = set->FTargetAlias != nullptr;
  Skip(zdtkEqual);
  switch (Code(3)) {
    case 0:
      Skip(zdtkNULL);
      set->FValueSourceType = vstNull;
      break;
    case 1:
      Skip(zdtkDEFAULT);
      set->FValueSourceType = vstDefault;
      break;
    default:
      set->FValueSourceType = vstExpression;
      set->FSource = SearchCondition(set.get());
      break;
  }
  return set;
}

// IF condition THEN list { ELSEIF condition THEN list } [ ELSE list ] END IF
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::If(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlIfStatement> statement = New<TzdSqlIfStatement>(aParent);
  Skip(zdtkIF);
  statement->FCondition = SearchCondition(statement.get());
  Skip(zdtkTHEN);
  statement->FBlock1 = StatementList(statement.get());
  while (Opt()) {
    Skip(zdtkELSEIF);
    TzdSqlOwned<TzdSqlCondExp> condition = SearchCondition(statement.get());
    Skip(zdtkTHEN);
    statement->AddElseIfBlock(std::move(condition), StatementList(statement.get()));
  }
  if (Opt()) {
    Skip(zdtkELSE);
    statement->FBlock2 = StatementList(statement.get());
  }
  Skip(zdtkEND);
  Skip(zdtkIF);
  return statement;
}

// WHILE condition DO list END WHILE
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::While(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlWHILE> loop = New<TzdSqlWHILE>(aParent);
  Skip(zdtkWHILE);
  loop->FCond = SearchCondition(loop.get());
  Skip(zdtkDO);
  loop->FBlock = StatementList(loop.get());
  Skip(zdtkEND);
  Skip(zdtkWHILE);
  return loop;
}

// REPEAT list UNTIL condition END REPEAT
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Repeat(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlREPEAT> loop = New<TzdSqlREPEAT>(aParent);
  Skip(zdtkREPEAT);
  loop->FBlock = StatementList(loop.get());
  Skip(zdtkUNTIL);
  loop->FCond = SearchCondition(loop.get());
  Skip(zdtkEND);
  Skip(zdtkREPEAT);
  return loop;
}

// CALL name [ "." name ] "(" [ value_expression { "," value_expression } ] ")"
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Call(TzdSqlNode* aParent) {
  Skip(zdtkCALL);
  TzdSqlOwned<TzdSqlExecStatement> call = RoutineInvocation(aParent);
  call->FFunctionCall = false;
  return call;
}

// name [ "." name ] "(" [ value_expression { "," value_expression } ] ")"
// (the argument lists of CALL and of an invocation have the same shape).
TzdSqlOwned<TzdSqlExecStatement> TzdSqlTreeBuilder::RoutineInvocation(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlExecStatement> call = New<TzdSqlExecStatement>(aParent);
  call->FFunctionCall = true;
  QualifiedName(call->FDatabaseName, call->FProcName);
  Skip(zdtkLeftParen);
  List([&] { call->AddParm(ValueExpression(call.get())); }, zdtkComma);
  Skip(zdtkRightParen);
  return call;
}

// TRY list { CATCH condition [ list ] }+ END
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Try(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlTRY> statement = New<TzdSqlTRY>(aParent);
  Skip(zdtkTRY);
  statement->FProtectedBlock = StatementList(statement.get());
  while (Opt()) {
    TzdSqlOwned<TzdSqlCatchBlock> handler = New<TzdSqlCatchBlock>(statement.get());
    Skip(zdtkCATCH);
    handler->FCatchPhrase = SearchCondition(handler.get());
    if (Opt()) handler->FHandler = StatementList(handler.get());
    statement->AddCatchBlock(std::move(handler));
  }
  Skip(zdtkEND);
  return statement;
}

// SIGNAL value_expression
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Signal(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlTHROW> signal = New<TzdSqlTHROW>(aParent);
  Skip(zdtkSIGNAL);
  signal->FExceptionTextExp = ValueExpression(signal.get());
  return signal;
}

// EXECUTE IMMEDIATE value_expression
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::ExecuteImmediate(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlExecuteStatement> execute = New<TzdSqlExecuteStatement>(aParent);
  Skip(zdtkEXECUTE);
  Skip(zdtkIMMEDIATE);
  execute->FSimplex = ValueExpression(execute.get());
  return execute;
}

// OPEN identifier; the statement keeps the line of OPEN.
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Open(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlOpenStatement> open = New<TzdSqlOpenStatement>(aParent);
  open->SetSourceLine(Take(zdtkOPEN)->StartLine);
  open->FCursorName = Identifier();
  return open;
}

// FETCH [ CURRENT | NEXT | PRIOR | FIRST | LAST | ABSOLUTE value |
// RELATIVE value ] FROM identifier INTO identifier { "," identifier }
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Fetch(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlFetchStatement> fetch = New<TzdSqlFetchStatement>(aParent);
  Skip(zdtkFETCH);
  if (Opt()) {
    static constexpr int32_t kWords[] = {zdtkCURRENT, zdtkNEXT, zdtkPRIOR,   zdtkFIRST,
                                         zdtkLAST,    zdtkABSOLUTE, zdtkRELATIVE};
    static constexpr TzdSqlFetchPosition kPositions[] = {fpCurrent, fpNext,     fpPrior,   fpFirst,
                                                         fpLast,    fpAbsolute, fpRelative};
    const int32_t code = Code(7);
    Skip(kWords[code]);
    fetch->FPosition = kPositions[code];
    if (code >= 5) fetch->FPosExpr = ValueExpression(fetch.get());
  }
  Skip(zdtkFROM);
  fetch->FCursorName = Identifier();
  Skip(zdtkINTO);
  fetch->AddTargets(VariableNameList());
  return fetch;
}

// CLOSE identifier
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Close(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCloseStatement> close = New<TzdSqlCloseStatement>(aParent);
  Skip(zdtkCLOSE);
  close->FCursorName = Identifier();
  return close;
}
