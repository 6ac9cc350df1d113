// The parser's second pass for data definition: column definitions, default
// values, constraints, CREATE, ALTER and DROP, USE and SET PASSWORDS. See
// zdSQLParse_Compile.h.
#include <cstdint>
#include <utility>

#include "engine/sql/compile/zdSQLParse_Builder.h"

// ---------------------------------------------------------------------------
// Shared pieces

TzdSqlTypeDescription TzdSqlTreeBuilder::TypeDescription(const TDataType& aType) {
  // Turns the token records of the type clause into unquoted text, so the description holds the
  // names themselves and not records of the token list. A missing character set or collation
  // leaves its string as constructed. The AUTOINC numbers and the compare flags are not carried
  // over.
  TzdSqlTypeDescription description;
  description.DataType = aType.FieldType;
  description.DecimalPlaces = aType.Decimals;
  description.Size = aType.Size;
  if (aType.CharacterSet != nullptr) description.CharacterSet = TokenUnquotedStr(aType.CharacterSet);
  description.CodePage = aType.Codepage;
  if (aType.CollationName != nullptr) description.CollationName = TokenUnquotedStr(aType.CollationName);
  description.Locale = aType.Locale;
  return description;
}

// Returns nil when no name is written; callers store that as it is, so an unnamed constraint has a
// nil name. One option code is taken in both cases.
PTokenRecord TzdSqlTreeBuilder::ConstraintNameOpt() {
  if (!Opt()) return nullptr;
  Skip(zdtkCONSTRAINT);
  return Name();
}

// Returns whether the clause was written, which callers keep as the statement's check-exists flag.
// It takes one code even when the clause is absent.
bool TzdSqlTreeBuilder::IfExistsOpt() {
  if (!Opt()) return false;
  Skip(zdtkIF);
  Skip(zdtkEXISTS);
  return true;
}

// Takes a name token already stepped over, so a caller can write ColumnNamed(parent, Name()) and
// the column is still made under the right parent. The column keeps the token record, not a copy
// of the name.
TzdSqlOwned<TzdSqlColumn> TzdSqlTreeBuilder::ColumnNamed(TzdSqlNode* aParent, PTokenRecord aName) {
  TzdSqlOwned<TzdSqlColumn> column = New<TzdSqlColumn>(aParent);
  column->SetColumnName(aName);
  return column;
}

// Reads from the opening to the closing parenthesis; the code that says whether a list is there at
// all must have been taken by the caller. List then reads its own leading code, so the two are not
// the same code.
TzdSqlOwned<TzdSqlNodeList> TzdSqlTreeBuilder::NameList(TzdSqlNode* aParent) {
  Skip(zdtkLeftParen);
  TzdSqlOwned<TzdSqlNodeList> columns = New<TzdSqlNodeList>(aParent);
  List(
      [&] {
        // Each item is made under aParent, the same parent as the list, and not under the list. It
        // is held by its own owner until the name is set, so an error in Name frees it.
        TzdSqlOwned<TzdSqlInsertItem> item = New<TzdSqlInsertItem>(aParent);
        item->SetColumnName(Name());
        // release passes the bare pointer to the list, and the local owner is empty from then on.
        columns->Add(item.release());
      },
      zdtkComma);
  Skip(zdtkRightParen);
  return columns;
}

// Every string that holds a password or key must be taken through here instead of Take, or it
// would be missing from GetSecretTokens. aWhat is the clause as the error message names it.
PTokenRecord TzdSqlTreeBuilder::Secret(const char16_t* aWhat) {
  const PTokenRecord secret = Take(zdtkCharacterStringLiteral);
  // FRoutineBodies is above 0 while the body of a function, procedure or trigger is being walked.
  // The refusal comes before the token is recorded, and the message ends with the token's
  // position.
  if (FRoutineBodies > 0) {
    TzdSqlNode::RaiseStatementError(std::u16string(aWhat) +
                                    u" is not allowed in a procedure, function or trigger, whose text is stored" +
                                    TokenPosStr(secret));
  }
  FSecrets.push_back(secret);
  return secret;
}

// NULL | literal | EMPTY | CURRENT_DATE | CURRENT_TIME | LOCALTIME |
// CURRENT_TIMESTAMP | LOCALTIMESTAMP | NEWGUID | CURRENT_USER | USER |
// SESSION_USER
TzdSqlDefaultType TzdSqlTreeBuilder::DefaultValue(TzdSqlNode* aParent, TzdSqlOwned<TzdSqlLiteral>& aValue) {
  // The code indexes both tables. Entry 1 stands for a literal and its word is not used, because
  // that code is handled further down. LOCALTIME, code 5, gives dtTime just as CURRENT_TIME, code
  // 4, does. aValue is left untouched for all but a literal.
  static constexpr int32_t kWords[] = {zdtkNULL,         zdtkNULL,           zdtkEMPTY,   zdtkCURRENT_DATE,
                                       zdtkCURRENT_TIME, zdtkLOCALTIME,      zdtkCURRENT_TIMESTAMP,
                                       zdtkLOCALTIMESTAMP, zdtkNEWGUID,      zdtkCURRENT_USER,
                                       zdtkUSER,         zdtkSESSION_USER};
  static constexpr TzdSqlDefaultType kTypes[] = {dtNull,     dtLiteral,  dtEmpty,    dtDate,
                                                 dtTime,     dtTime,     dtDateTime, dtDateTime,
                                                 dtNewGuid,  dtCurrentUser, dtCurrentUser, dtCurrentUser};
  const int32_t code = Code(12);
  if (code != 1) {
    Skip(kWords[code]);
    return kTypes[code];
  }
  // float | signed integer | string | date | time | timestamp | interval |
  // truth value | binary string | GUID: the literal codes of a factor.
  static constexpr int32_t kLiteralCodes[] = {2, 1, 0, 4, 5, 6, 7, 3, 8, 9};
  const int32_t literal = Code(10);
  // A default may carry a minus sign, which is a token of its own, so the integer is built here:
  // the sign is read first, then the digits as 64 bits, and the value is negated. DEFAULT -5 reads
  // option 1 and stores -5.
  if (literal == 1) {
    const bool minus = Opt();
    if (minus) Skip(zdtkMinus);
    TzdSqlOwned<TzdSqlIntegerLiteral> integer = New<TzdSqlIntegerLiteral>(aParent);
    Skip(zdtkUnsignedIntegerLiteral);
    const int64_t value = FTokens.TokenAsInt64(FToken - 1);
    integer->SetValue(minus ? -value : value);
    aValue = std::move(integer);
  } else {
    aValue = Literal(aParent, kLiteralCodes[literal]);
  }
  return dtLiteral;
}

// { ON ( UPDATE action | DELETE action ) }; action ::= CASCADE | RESTRICT |
// SET NULL | SET DEFAULT
void TzdSqlTreeBuilder::ReferentialActions(TzdSqlReferentialAction& aUpdate, TzdSqlReferentialAction& aDelete) {
  // Both actions are written before the loop, so a REFERENCES clause without ON parts means
  // RESTRICT for both. If the same event is given twice, the later action replaces the earlier
  // one.
  aUpdate = raRestrict;
  aDelete = raRestrict;
  while (Opt()) {
    Skip(zdtkON);
    const bool update = Code(2) == 0;
    Skip(update ? zdtkUPDATE : zdtkDELETE);
    TzdSqlReferentialAction action = raRestrict;
    switch (Code(4)) {
      case 0:
        Skip(zdtkCASCADE);
        action = raCascade;
        break;
      case 1: Skip(zdtkRESTRICT); break;
      case 2:
        Skip(zdtkSET);
        Skip(zdtkNULL);
        action = raSetNull;
        break;
      default:
        Skip(zdtkSET);
        Skip(zdtkDEFAULT);
        action = raSetDefault;
        break;
    }
    (update ? aUpdate : aDelete) = action;
  }
}

// column_name data_type [ DEFAULT default_value ] [ NOT NULL ] {
// constraint_name_opt ( PRIMARY KEY | UNIQUE | CHECK "(" condition ")" ) }
// [ constraint_name_opt REFERENCES name [ "(" column ")" ] actions ]
// description_opt
TzdSqlOwned<TzdSqlTableElement> TzdSqlTreeBuilder::ColumnDefinition(TzdSqlNode* aParent) {
  // The parts are read strictly in the order of the grammar, and each optional part takes its code
  // even when it is absent. The nodes of the column (name, default, CHECK, flags) are made under
  // the element, which also owns them.
  TzdSqlOwned<TzdSqlTableElement> element = New<TzdSqlTableElement>(aParent);
  element->FCol = ColumnNamed(element.get(), Name());
  // The data type comes back as a plain record and is copied member by member, so a member added
  // to TDataType has to be added to this list too. The compare flags are owned and are moved.
  TDataType type = DataType(element.get());
  element->FDataType = type.FieldType;
  element->FSize = type.Size;
  element->FDecimalPlaces = type.Decimals;
  element->FIncStart = type.IncStart;
  element->FIncStep = type.IncStep;
  element->FCodepage = type.Codepage;
  element->FCharacterSet = type.CharacterSet;
  element->FLocale = type.Locale;
  element->FCollationName = type.CollationName;
  element->FCompareFlags = std::move(type.CompareFlags);
  if (Opt()) {
    Skip(zdtkDEFAULT);
    // The literal, if there is one, is put straight into the element's FDefaultValue; the returned
    // kind tells whether to look at it.
    element->FDefaultType = DefaultValue(element.get(), element->FDefaultValue);
  }
  if (Opt()) {
    Skip(zdtkNOT);
    Skip(zdtkNULL);
    element->FRequired = true;
  }
  // The constraint name comes before the word that says which constraint it belongs to, so it is
  // held in a local until the kind is known. A nil name is stored when none was written.
  while (Opt()) {
    const PTokenRecord name = ConstraintNameOpt();
    switch (Code(3)) {
      case 0:
        Skip(zdtkPRIMARY);
        Skip(zdtkKEY);
        element->FPrimaryKey = true;
        // A primary key column is required even without NOT NULL, so both flags are set.
        element->FRequired = true;
        element->FConstraintNamePrimary = name;
        break;
      case 1:
        Skip(zdtkUNIQUE);
        element->FUniqueKey = true;
        element->FConstraintNameUnique = name;
        break;
      default: {
        // A column keeps one CHECK: a second would silently replace the
        // first, so it is refused.
        const PTokenRecord check = Take(zdtkCHECK);
        if (element->FCheck) {
          TzdSqlNode::RaiseStatementError(u"A column may have only one CHECK constraint" + TokenPosStr(check));
        }
        Skip(zdtkLeftParen);
        element->FCheck = SearchCondition(element.get());
        Skip(zdtkRightParen);
        element->FConstraintNameCheck = name;
        break;
      }
    }
  }
  // REFERENCES has its own option after the loop, though it may also begin with CONSTRAINT name.
  // The recogniser has already decided which of the two it is, and the codes say so; no token has
  // to be looked at here.
  if (Opt()) {
    element->FForeignConstraintName = ConstraintNameOpt();
    Skip(zdtkREFERENCES);
    element->FForeignKey = true;
    element->FForeignKeyTable = Name();
    // Without a column in parentheses FForeignKeyColumn is not set; only the table name is known
    // then.
    if (Opt()) {
      Skip(zdtkLeftParen);
      element->FForeignKeyColumn = ColumnNamed(element.get(), Name());
      Skip(zdtkRightParen);
    }
    ReferentialActions(element->FUpdateAction, element->FDeleteAction);
  }
  if (Opt()) {
    Skip(zdtkDESCRIPTION);
    element->FDescription = Take(zdtkCharacterStringLiteral);
  }
  return element;
}

// [ CONSTRAINT name ] ( PRIMARY KEY columns | UNIQUE columns | FOREIGN KEY
// columns REFERENCES name [ columns ] actions | CHECK "(" condition ")" )
TzdSqlOwned<TzdSqlTableConstraint> TzdSqlTreeBuilder::TableConstraint(TzdSqlNode* aParent) {
  // The optional name comes first for all four kinds, so it can go straight into the node. Exactly
  // one kind is then filled in: a key flag with columns, a foreign table with columns, or a
  // condition.
  TzdSqlOwned<TzdSqlTableConstraint> constraint = New<TzdSqlTableConstraint>(aParent);
  constraint->FName = ConstraintNameOpt();
  TzdSqlTableConstraint* target = constraint.get();
  // Shared by the key columns and the referenced columns, which have the same form; aForeign picks
  // the list the column is moved into. All columns are made under the constraint.
  auto columns = [&](bool aForeign) {
    Skip(zdtkLeftParen);
    List(
        [&] {
          TzdSqlOwned<TzdSqlColumn> column = ColumnNamed(target, Name());
          aForeign ? target->AddForeignColumn(std::move(column)) : target->AddColumn(std::move(column));
        },
        zdtkComma);
    Skip(zdtkRightParen);
  };
  switch (Code(4)) {
    case 0:
      Skip(zdtkPRIMARY);
      Skip(zdtkKEY);
      constraint->FPrimaryKey = true;
      columns(false);
      break;
    case 1:
      Skip(zdtkUNIQUE);
      constraint->FUnique = true;
      columns(false);
      break;
    case 2:
      Skip(zdtkFOREIGN);
      Skip(zdtkKEY);
      columns(false);
      Skip(zdtkREFERENCES);
      constraint->FForeignKeyTable = Name();
      // The referenced columns may be left out; the foreign list then gets nothing while the
      // constraint's own columns are filled.
      if (Opt()) columns(true);
      ReferentialActions(constraint->FUpdateAction, constraint->FDeleteAction);
      break;
    default:
      Skip(zdtkCHECK);
      Skip(zdtkLeftParen);
      constraint->FCheck = SearchCondition(constraint.get());
      Skip(zdtkRightParen);
      break;
  }
  return constraint;
}

// ---------------------------------------------------------------------------
// CREATE

TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Create(TzdSqlNode* aParent) {
  // The index of CREATE itself is noted before it is stepped over, because the nodes that keep
  // their source text need the whole statement, first word included. It goes to functions,
  // procedures, triggers and views; the other four keep no source.
  const int32_t first = FToken;
  Skip(zdtkCREATE);
  switch (Code(8)) {
    case 0: return CreateFunction(aParent, first);
    case 1: return CreateIndex(aParent);
    case 2: return CreateProcedure(aParent, first);
    case 3: return CreateTable(aParent);
    case 4: return CreateTrigger(aParent, first);
    case 5: return CreateView(aParent, first);
    case 6: return CreateAssembly(aParent);
    default: return CreateAlias(aParent);
  }
}

// Reads the head of the statement, then one of two forms: a query whose result makes the table, or
// options followed by a parenthesized list of columns, constraints and LIKE clauses. The node
// stays owned here throughout, so a failed check or a faulty element frees it with all that was
// added.
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::CreateTable(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCREATETABLE> table = New<TzdSqlCREATETABLE>(aParent);
  if (Opt()) {
    if (Code(2) == 0) {
      Skip(zdtkGLOBAL);
      table->FGlobalTemporary = true;
    } else {
      Skip(zdtkLOCAL);
      table->FLocalTemporary = true;
    }
    Skip(zdtkTEMPORARY);
  }
  Skip(zdtkTABLE);
  QualifiedName(table->FDatabaseName, table->FTableName);
  // The checks need the name and the temporary flag, so they run as soon as both are known and
  // before anything below the table is built. They raise an error for a name that does not fit.
  if (table->FLocalTemporary) zdSqlCheckLocalTempTableName(table->FTableName);
  if (table->FGlobalTemporary) zdSqlCheckGlobalTempTableName(table->FTableName);
  // The query form returns here without calling CreateTableOptions: its codes hold none of the
  // option choices, and reading them would put the walk out of step.
  if (Code(2) == 1) {
    CreateTableAsQuery(*table);
    return table;
  }
  CreateTableOptions(*table);
  Skip(zdtkLeftParen);
  List(
      [&] {
        // The three kinds may be mixed in any order. Elements and constraints are moved to the
        // table; a LIKE clause makes no node and hands over just the name tokens, with a nil
        // schema when the name is unqualified.
        switch (Code(3)) {
          case 0: table->AddElement(ColumnDefinition(table.get())); break;
          case 1: table->AddConstraint(TableConstraint(table.get())); break;
          default: {
            Skip(zdtkLIKE);
            PTokenRecord schema = nullptr, name = nullptr;
            QualifiedName(schema, name);
            table->AddCloneName(schema, name);
            break;
          }
        }
      },
      zdtkComma);
  Skip(zdtkRightParen);
  return table;
}

// column_list_opt AS "(" select_query ")" WITH [ NO ] DATA
void TzdSqlTreeBuilder::CreateTableAsQuery(TzdSqlCREATETABLE& aTable) {
  // The table is the parent of both the column list and the query, so it can be reached from
  // either by going up the tree.
  if (Opt()) aTable.FSubQueryColumnList = NameList(&aTable);
  Skip(zdtkAS);
  Skip(zdtkLeftParen);
  aTable.FSubQuery = SelectQuery(&aTable);
  Skip(zdtkRightParen);
  Skip(zdtkWITH);
  // The option is the word NO: WITH NO DATA sets the flag, WITH DATA leaves it alone.
  if (Opt()) {
    Skip(zdtkNO);
    aTable.FEmptySubQuery = true;
  }
  Skip(zdtkDATA);
}

// The table's description, sizes, engines, key and defaults.
void TzdSqlTreeBuilder::CreateTableOptions(TzdSqlCREATETABLE& aTable) {
  // The options come in one fixed order, each with its own code. A table with none of them still
  // takes eight codes, all 0: description, three sizes, storage, encryption, and the two defaults.
  if (Opt()) {
    Skip(zdtkDESCRIPTION);
    aTable.FTableDescription = Take(zdtkCharacterStringLiteral);
  }
  // ( WORD | WORD2 [ SIZE ] ) <integer>, three times.
  auto size = [&](int32_t aWord, int32_t aWord2, int32_t& aValue) {
    // An absent size takes one code and leaves aValue as the node was constructed. BLOCKSIZE 4096
    // reads codes 1 and 0, BLOCK 4096 reads 1, 1 and 0, BLOCK SIZE 4096 reads 1, 1 and 1; all
    // three store 4096.
    if (!Opt()) return;
    if (Code(2) == 0) {
      Skip(aWord);
    } else {
      Skip(aWord2);
      if (Opt()) Skip(zdtkSIZE);
    }
    Skip(zdtkUnsignedIntegerLiteral);
    aValue = LastInt();
  };
  size(zdtkBLOCKSIZE, zdtkBLOCK, aTable.FBlockSize);
  size(zdtkINITIALSIZE, zdtkINITIAL, aTable.FInitialSize);
  size(zdtkGROWSIZE, zdtkGROW, aTable.FGrowSize);
  if (Opt()) {
    Skip(zdtkSTORAGE);
    // ENGINE is a filler word: it has a code and a token to step over but changes nothing in the
    // tree.
    if (Opt()) Skip(zdtkENGINE);
    aTable.FStorageEngine = Take(zdtkCharacterStringLiteral);
  }
  if (Opt()) {
    Skip(zdtkENCRYPTION);
    if (Opt()) Skip(zdtkENGINE);
    aTable.FEncryptionEngine = Take(zdtkCharacterStringLiteral);
    // The key is an option inside the encryption clause, so its code exists only when that clause
    // does. It goes through Secret, which records the token and refuses it in a stored body.
    if (Opt()) {
      Skip(zdtkENCRYPT);
      Skip(zdtkWITH);
      aTable.FEncryptionKey = Secret(u"ENCRYPT WITH");
    }
  }
  if (Opt()) {
    Skip(zdtkDEFAULT);
    if (Code(2) == 0) {
      Skip(zdtkCHARACTER);
      Skip(zdtkSET);
      aTable.FDefaultCharacterSet = Take(zdtkCharacterStringLiteral);
    } else {
      Skip(zdtkCODEPAGE);
      Skip(zdtkUnsignedIntegerLiteral);
      aTable.FDefaultCodepage = LastInt();
    }
  }
  // Both this clause and the one before start with DEFAULT. When just the collation is given, the
  // earlier option has code 0 and no token is consumed there.
  if (Opt()) {
    Skip(zdtkDEFAULT);
    if (Code(2) == 0) {
      Skip(zdtkCOLLATION);
      aTable.FDefaultCollationName = Take(zdtkCharacterStringLiteral);
    } else {
      Skip(zdtkLOCALE);
      Skip(zdtkUnsignedIntegerLiteral);
      aTable.FDefaultLocale = LastInt();
    }
    // The flags are made whenever a default collation or locale is given, and CollationOptions
    // then fills them in. They are owned by the table before they are filled, so an error on the
    // way frees them.
    aTable.FDefaultCompareFlags = New<TzdSqlCompareFlags>(&aTable);
    CollationOptions(*aTable.FDefaultCompareFlags);
  }
}

// [ UNIQUE | PRIMARY ] INDEX name ON name [ "." name ] "(" index_column {
// "," index_column } ")"
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::CreateIndex(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCREATEINDEX> index = New<TzdSqlCREATEINDEX>(aParent);
  // UNIQUE and PRIMARY exclude each other, so at most one of the two flags is set by this
  // statement.
  if (Opt()) {
    if (Code(2) == 0) {
      Skip(zdtkUNIQUE);
      index->FUnique = true;
    } else {
      Skip(zdtkPRIMARY);
      index->FPrimary = true;
    }
  }
  Skip(zdtkINDEX);
  index->FIndexName = Name();
  Skip(zdtkON);
  QualifiedName(index->FDatabaseName, index->FTableName);
  Skip(zdtkLeftParen);
  List(
      [&] {
        TzdSqlOwned<TzdSqlIndexElement> element = New<TzdSqlIndexElement>(index.get());
        // The column and the compare flags are made under the index element, not under the index,
        // since the element is what ends up owning them.
        element->FCol = ColumnNamed(element.get(), Name());
        // Collation, case, direction and place of nulls are read by the routine ORDER BY items use
        // as well. The result is copied member by member, with the owned flags moved.
        TOrdering ordering = OrderingOptions(element.get());
        element->FDescending = ordering.Descending;
        element->FLocaleInt = ordering.Collation.Locale;
        element->FCollationName = ordering.Collation.CollationName;
        element->FIgnoreCase = ordering.IgnoreCase;
        element->FCompareFlags = std::move(ordering.Collation.CompareFlags);
        element->FNullBehaviour = ordering.NullBehaviour;
        index->AddElement(std::move(element));
      },
      zdtkComma);
  Skip(zdtkRightParen);
  return index;
}

// VIEW name [ "." name ] column_list_opt description_opt AS query_expression;
// the source runs through the token after the query (a ";" included).
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::CreateView(TzdSqlNode* aParent, int32_t aFirstToken) {
  TzdSqlOwned<TzdSqlCREATEVIEW> view = New<TzdSqlCREATEVIEW>(aParent);
  Skip(zdtkVIEW);
  QualifiedName(view->FDatabaseName, view->FViewName);
  // NameList expects this option to be taken already; without a list FColumnList stays unset.
  if (Opt()) view->FColumnList = NameList(view.get());
  if (Opt()) {
    Skip(zdtkDESCRIPTION);
    view->FDescription = Take(zdtkCharacterStringLiteral);
  }
  Skip(zdtkAS);
  view->FTableExp = QueryExpression(view.get());
  // This must come after the query has been walked: only then does FToken stand on the token that
  // ends the text. aFirstToken is CREATE, noted by the caller.
  view->FSource = FTokens.TokenStr(aFirstToken, FToken);
  return view;
}

// { LANGUAGE ( SQL | CLR ) | [ NOT ] DETERMINISTIC | NO SQL | CONTAINS SQL |
// READS SQL DATA | MODIFIES SQL DATA | RETURNS NULL ON NULL INPUT | CALLED
// ON NULL INPUT }: the last of a kind wins.
TzdSqlRoutineCharacteristics TzdSqlTreeBuilder::RoutineCharacteristics() {
  // Starts from the defaults of the record and overwrites one member per clause, so the clauses
  // may come in any order and none is required. NO SQL followed by READS SQL DATA ends as
  // saReadsData.
  TzdSqlRoutineCharacteristics characteristics;
  while (Opt()) {
    switch (Code(4)) {
      case 0:
        Skip(zdtkLANGUAGE);
        // The code is read before the word because it decides which word has to be stepped over.
        characteristics.IsCLR = Code(2) == 1;
        Skip(characteristics.IsCLR ? zdtkCLR : zdtkSQL);
        break;
      case 1:
        // Set to true first and taken back if NOT follows, since the word DETERMINISTIC itself
        // comes after the option. NOT DETERMINISTIC therefore ends as false.
        characteristics.IsDeterministic = true;
        if (Opt()) {
          Skip(zdtkNOT);
          characteristics.IsDeterministic = false;
        }
        Skip(zdtkDETERMINISTIC);
        break;
      case 2:
        switch (Code(4)) {
          case 0:
            Skip(zdtkNO);
            Skip(zdtkSQL);
            characteristics.SqlAccess = saNoSQL;
            break;
          case 1:
            Skip(zdtkCONTAINS);
            Skip(zdtkSQL);
            characteristics.SqlAccess = saContainsSQL;
            break;
          case 2:
            Skip(zdtkREADS);
            Skip(zdtkSQL);
            Skip(zdtkDATA);
            characteristics.SqlAccess = saReadsData;
            break;
          default:
            Skip(zdtkMODIFIES);
            Skip(zdtkSQL);
            Skip(zdtkDATA);
            characteristics.SqlAccess = saModifiesData;
            break;
        }
        break;
      default:
        // The two forms differ in their first words and share ON NULL INPUT, which is stepped over
        // once for both.
        if (Code(2) == 0) {
          Skip(zdtkRETURNS);
          Skip(zdtkNULL);
          characteristics.NullBehavior = nbNullOnNull;
        } else {
          Skip(zdtkCALLED);
          characteristics.NullBehavior = nbCalledWithNulls;
        }
        Skip(zdtkON);
        Skip(zdtkNULL);
        Skip(zdtkINPUT);
        break;
    }
  }
  return characteristics;
}

// [ NAME name [ "." name [ "." name ] ] ]: read, not kept.
void TzdSqlTreeBuilder::ExternalNameOpt() {
  if (!Opt()) return;
  Skip(zdtkNAME);
  Name();
  // The options are nested: whether there is a third part is asked only if there was a second, so
  // a name of one part takes no code for the third.
  if (Opt()) {
    Skip(zdtkDot);
    Name();
    if (Opt()) {
      Skip(zdtkDot);
      Name();
    }
  }
}

// FUNCTION name [ "." name ] "(" [ name [ AS ] data_type { "," ... } ] ")"
// RETURNS ( data_type | TABLE ) characteristics description_opt [ AS ] (
// compound_statement | RETURN ( query | condition ) | EXTERNAL [ NAME ... ] )
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::CreateFunction(TzdSqlNode* aParent, int32_t aFirstToken) {
  TzdSqlOwned<TzdSqlCREATEFUNC> function = New<TzdSqlCREATEFUNC>(aParent);
  Skip(zdtkFUNCTION);
  QualifiedName(function->FDatabaseName, function->FFuncName);
  Skip(zdtkLeftParen);
  // The parameter list has an option of its own, and List reads its leading code after it. With
  // empty parentheses List is not called at all.
  if (Opt()) {
    List(
        [&] {
          const PTokenRecord name = Name();
          if (Opt()) Skip(zdtkAS);
          // The name is taken before AS and the type, in text order, and passed on as unquoted
          // text. The TDataType is a temporary here: what the parameter keeps is the description
          // made from it.
          function->AddParam(TokenUnquotedStr(name), TypeDescription(DataType(function.get())));
        },
        zdtkComma);
  }
  Skip(zdtkRightParen);
  Skip(zdtkRETURNS);
  // A function either has a return type or returns a table; for TABLE no return type is set, and
  // FIsTableFunction tells the two apart.
  if (Code(2) == 0) {
    function->SetReturnType(TypeDescription(DataType(function.get())));
  } else {
    Skip(zdtkTABLE);
    function->FIsTableFunction = true;
  }
  function->FCharacteristics = RoutineCharacteristics();
  if (Opt()) {
    Skip(zdtkDESCRIPTION);
    function->FDescription = Take(zdtkCharacterStringLiteral);
  }
  if (Opt()) Skip(zdtkAS);
  // From here on Secret refuses passwords and keys, because the function's text is kept. Each way
  // out of the switch that returns normally has to lower the count again, or later statements of
  // the script would be refused as well.
  ++FRoutineBodies;
  switch (Code(3)) {
    case 0:
      function->FBlock = CompoundStatement(function.get());
      // The source ends at the body's END.
      function->FSource = FTokens.TokenStr(aFirstToken, FToken - 1);
      // This branch returns by itself and does not reach the decrement after the switch, so it
      // needs its own.
      --FRoutineBodies;
      return function;
    case 1:
      Skip(zdtkRETURN);
      if (Code(2) == 0) {
        // "(" function_return_query ")" | select_query
        int32_t parentheses = 0;
        // Parentheses around the query leave no trace in the tree but their tokens must be
        // consumed. For ((SELECT ...)) the codes are 0, 0 and 1: two are opened and counted, the
        // query is built, and the loop after it steps over two closing ones.
        while (Code(2) == 0) {
          Skip(zdtkLeftParen);
          ++parentheses;
        }
        function->FSelect = SelectQuery(function.get());
        for (; parentheses > 0; --parentheses) Skip(zdtkRightParen);
      } else {
        // The other form returns a value and is read as a full condition, so it can also yield a
        // truth value. FSelect stays unset then.
        function->FValueExp = SearchCondition(function.get());
      }
      break;
    default:
      Skip(zdtkEXTERNAL);
      ExternalNameOpt();
      break;
  }
  --FRoutineBodies;
  function->FSource = FTokens.TokenStr(aFirstToken, FToken);
  return function;
}

// PROCEDURE name [ "." name ] "(" [ [ IN | OUT | INOUT ] name data_type {
// "," ... } ] ")" characteristics description_opt [ AS ] ( routine_body |
// EXTERNAL [ NAME ... ] )
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::CreateProcedure(TzdSqlNode* aParent, int32_t aFirstToken) {
  TzdSqlOwned<TzdSqlCREATEPROC> procedure = New<TzdSqlCREATEPROC>(aParent);
  Skip(zdtkPROCEDURE);
  QualifiedName(procedure->FDatabaseName, procedure->FProcName);
  Skip(zdtkLeftParen);
  // Unlike in CreateFunction there is no option code before the list: the leading code of List
  // itself covers empty parentheses.
  List(
      [&] {
        // A parameter without a mode word is an input parameter. The two tables below must keep
        // the same order: INOUT, code 2, gives pmInOut.
        TzdSqlParmMode mode = pmIn;
        if (Opt()) {
          static constexpr int32_t kWords[] = {zdtkIN, zdtkOUT, zdtkINOUT};
          static constexpr TzdSqlParmMode kModes[] = {pmIn, pmOut, pmInOut};
          const int32_t code = Code(3);
          Skip(kWords[code]);
          mode = kModes[code];
        }
        const PTokenRecord name = Name();
        procedure->AddParam(TokenUnquotedStr(name), TypeDescription(DataType(procedure.get())), mode);
      },
      zdtkComma);
  Skip(zdtkRightParen);
  procedure->FCharacteristics = RoutineCharacteristics();
  if (Opt()) {
    Skip(zdtkDESCRIPTION);
    procedure->FDescription = Take(zdtkCharacterStringLiteral);
  }
  if (Opt()) Skip(zdtkAS);
  if (Code(2) == 1) {
    // A procedure has no external form: building nothing would report
    // success for a procedure that does not exist.
    TzdSqlNode::RaiseStatementError(u"EXTERNAL procedures are not supported");
  }
  // The count covers just the body. Parameters and characteristics cannot hold a secret, so they
  // need no guard.
  ++FRoutineBodies;
  procedure->FBlock = RoutineBody(procedure.get());
  --FRoutineBodies;
  // Taken after the body has been walked, so the text runs from CREATE to the token that stands
  // after the body.
  procedure->FSource = FTokens.TokenStr(aFirstToken, FToken);
  return procedure;
}

// TRIGGER name [ "." name ] ( BEFORE | AFTER ) events ON name [ REFERENCING
// { OLD [ ROW ] [ AS ] name | NEW [ ROW ] [ AS ] name }+ ] description_opt
// [ AS ] [ FOR EACH ROW ] [ WHEN "(" condition ")" ] routine_body
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::CreateTrigger(TzdSqlNode* aParent, int32_t aFirstToken) {
  TzdSqlOwned<TzdSqlCREATETRIGGER> trigger = New<TzdSqlCREATETRIGGER>(aParent);
  Skip(zdtkTRIGGER);
  QualifiedName(trigger->FDatabaseName, trigger->FTriggerName);
  if (Code(2) == 0) {
    Skip(zdtkBEFORE);
    trigger->FTriggerType = ttBefore;
  } else {
    Skip(zdtkAFTER);
    trigger->FTriggerType = ttAfter;
  }
  // Each event adds its bit, so BEFORE INSERT, DELETE ends with tiInsert and tiDelete both set.
  // The order of the events is not kept.
  List(
      [&] {
        switch (Code(3)) {
          case 0:
            Skip(zdtkINSERT);
            trigger->FTriggerIntercept |= tiInsert;
            break;
          case 1:
            Skip(zdtkUPDATE);
            trigger->FTriggerIntercept |= tiUpdate;
            if (Opt()) {
              Skip(zdtkOF);
              // The columns have no parentheses here, so NameList cannot be used and the list is
              // built in place. Commas between columns and commas between events look alike; the
              // codes of the inner list end it before the outer one goes on. In UPDATE OF a, b,
              // DELETE the second comma belongs to the events.
              TzdSqlOwned<TzdSqlNodeList> columns = New<TzdSqlNodeList>(trigger.get());
              List(
                  [&] {
                    TzdSqlOwned<TzdSqlInsertItem> item = New<TzdSqlInsertItem>(trigger.get());
                    item->SetColumnName(Name());
                    columns->Add(item.release());
                  },
                  zdtkComma);
              trigger->FUpdateColumnList = std::move(columns);
            }
            break;
          default:
            Skip(zdtkDELETE);
            trigger->FTriggerIntercept |= tiDelete;
            break;
        }
      },
      zdtkComma);
  Skip(zdtkON);
  trigger->FTargetTable = Name();
  if (Opt()) {
    Skip(zdtkREFERENCING);
    // OLD and NEW may come in either order. If one of them is named twice, the later alias
    // replaces the earlier; one that is not named keeps its initial value.
    while (Opt()) {
      const bool old = Code(2) == 0;
      Skip(old ? zdtkOLD : zdtkNEW);
      if (Opt()) Skip(zdtkROW);
      if (Opt()) Skip(zdtkAS);
      (old ? trigger->FOldAlias : trigger->FNewAlias) = Name();
    }
  }
  if (Opt()) {
    Skip(zdtkDESCRIPTION);
    trigger->FDescription = Take(zdtkCharacterStringLiteral);
  }
  if (Opt()) Skip(zdtkAS);
  // FOR EACH ROW is accepted and changes nothing in the node.
  if (Opt()) {
    Skip(zdtkFOR);
    Skip(zdtkEACH);
    Skip(zdtkROW);
  }
  if (Opt()) {
    Skip(zdtkWHEN);
    Skip(zdtkLeftParen);
    // The condition is built under the trigger but outside its body, so it is walked before the
    // body count goes up.
    trigger->FTriggerCond = SearchCondition(trigger.get());
    Skip(zdtkRightParen);
  }
  ++FRoutineBodies;
  trigger->FBlock = RoutineBody(trigger.get());
  --FRoutineBodies;
  trigger->FSource = FTokens.TokenStr(aFirstToken, FToken);
  return trigger;
}

// [ SCRIPT | NET ] ASSEMBLY name [ AUTHORIZATION name ] FROM <string>
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::CreateAssembly(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdsqlCREATEASSEMBLY> assembly = New<TzdsqlCREATEASSEMBLY>(aParent);
  // Without SCRIPT or NET the type keeps the value the node was constructed with.
  if (Opt()) {
    const bool script = Code(2) == 0;
    Skip(script ? zdtkSCRIPT : zdtkNET);
    assembly->fAssemblyType = script ? u"SCRIPT" : u"NET";
  }
  Skip(zdtkASSEMBLY);
  assembly->fAssemblyName = Name();
  if (Opt()) {
    Skip(zdtkAUTHORIZATION);
    // The owner's name is stepped over and not kept in the node.
    Name();
  }
  Skip(zdtkFROM);
  assembly->fAssemblyPath = Take(zdtkCharacterStringLiteral);
  return assembly;
}

// alias_path ::= <string> [ ENFORCE ] | MEMORY: the path, nil for MEMORY.
namespace {
// Shared by CREATE ALIAS and ALTER ALIAS. It works through the builder's public reading methods,
// so it need not be a member. aEnforce is written only when ENFORCE is there; otherwise the
// caller's value stands.
template <class TBuilder>
PTokenRecord AliasPath(TBuilder& aBuilder, bool& aEnforce) {
  if (aBuilder.Code(2) == 1) {
    aBuilder.Skip(zdtkMEMORY);
    return nullptr;
  }
  const PTokenRecord path = aBuilder.Take(zdtkCharacterStringLiteral);
  if (aBuilder.Opt()) {
    aBuilder.Skip(zdtkENFORCE);
    aEnforce = true;
  }
  return path;
}
}  // namespace

// ALIAS name FROM alias_path
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::CreateAlias(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCREATEALIAS> alias = New<TzdSqlCREATEALIAS>(aParent);
  Skip(zdtkALIAS);
  alias->FAliasName = Name();
  Skip(zdtkFROM);
  alias->FAliasPath = AliasPath(*this, alias->FEnforce);
  // The nil path is how AliasPath reports MEMORY, so the flag is derived from it and must be set
  // after the call.
  alias->FInMemory = alias->FAliasPath == nullptr;
  return alias;
}

// ---------------------------------------------------------------------------
// ALTER

TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Alter(TzdSqlNode* aParent) {
  Skip(zdtkALTER);
  // The choice code is read before the word that names the object, so each branch steps over its
  // own word: AlterTable does so for TABLE, the other two here.
  switch (Code(3)) {
    case 0: return AlterTable(aParent);
    case 1: {
      // ALIAS name SET ( PATH TO alias_path | NAME TO name )
      TzdSqlOwned<TzdSqlALTERALIAS> alias = New<TzdSqlALTERALIAS>(aParent);
      Skip(zdtkALIAS);
      alias->FAliasName = Name();
      Skip(zdtkSET);
      // One statement changes either the path or the name. AliasPath returns nil for MEMORY, so a
      // nil path by itself does not mean that the name is what changes; FAliasNewName shows that.
      if (Code(2) == 0) {
        Skip(zdtkPATH);
        Skip(zdtkTO);
        alias->FAliasPath = AliasPath(*this, alias->FEnforce);
      } else {
        Skip(zdtkNAME);
        Skip(zdtkTO);
        alias->FAliasNewName = Name();
      }
      return alias;
    }
    default: {
      // SYSTEMPASSWORD TO <string> [ ENCRYPTION [ ENGINE ] <string> ]
      TzdSqlOwned<TzdSqlAlterSystemPassword> password = New<TzdSqlAlterSystemPassword>(aParent);
      Skip(zdtkSYSTEMPASSWORD);
      Skip(zdtkTO);
      // Only the password goes through Secret. The engine name below is an ordinary string and is
      // not listed.
      password->FSystemPassword = Secret(u"ALTER SYSTEMPASSWORD");
      if (Opt()) {
        Skip(zdtkENCRYPTION);
        if (Opt()) Skip(zdtkENGINE);
        password->FEncryptionEngine = Take(zdtkCharacterStringLiteral);
      }
      return password;
    }
  }
}

// One ALTER TABLE makes one change. FAlteration names it and decides which other members have a
// meaning, so each branch has to set it, directly or through AlterColumn.
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::AlterTable(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlALTERTABLE> alter = New<TzdSqlALTERTABLE>(aParent);
  Skip(zdtkTABLE);
  QualifiedName(alter->FDatabaseName, alter->FTableName);
  switch (Code(5)) {
    case 0:
      Skip(zdtkADD);
      if (Code(2) == 0) {
        // The word COLUMN is optional and has a code just on the column branch; a constraint is
        // recognised by its own words.
        if (Opt()) Skip(zdtkCOLUMN);
        alter->FAlteration = saAdd;
        alter->FElementToAdd = ColumnDefinition(alter.get());
      } else {
        alter->FAlteration = saAddConstraint;
        alter->FConstraintToAdd = TableConstraint(alter.get());
      }
      break;
    case 1: AlterColumn(*alter); break;
    case 2:
      // DROP ( [ COLUMN [ IF EXISTS ] ] name [ RESTRICT ] | CONSTRAINT [ IF
      // EXISTS ] name [ RESTRICT ] ); RESTRICT is read and not kept.
      Skip(zdtkDROP);
      if (Code(2) == 0) {
        alter->FAlteration = saDrop;
        // IF EXISTS can be written only after the word COLUMN, so its option is read inside this
        // one. DROP name leaves FCheckExists as constructed.
        if (Opt()) {
          Skip(zdtkCOLUMN);
          alter->FCheckExists = IfExistsOpt();
        }
        alter->FCol = ColumnNamed(alter.get(), Name());
      } else {
        alter->FAlteration = saDropConstraint;
        Skip(zdtkCONSTRAINT);
        alter->FCheckExists = IfExistsOpt();
        alter->FConstraintToDrop = Name();
      }
      if (Opt()) Skip(zdtkRESTRICT);
      break;
    case 3:
      Skip(zdtkSET);
      Skip(zdtkDESCRIPTION);
      alter->FAlteration = saSetTableDescription;
      alter->FTableDescription = Take(zdtkCharacterStringLiteral);
      break;
    default:
      // AlterRename does not set FAlteration, as it serves both tables and columns; the caller
      // says which it is.
      alter->FAlteration = saRenameTable;
      AlterRename(*alter);
      break;
  }
  return alter;
}

// ( IGNORE | RESTRICT )
void TzdSqlTreeBuilder::AlterIgnoreOrRestrict(TzdSqlALTERTABLE& aAlter) {
  const bool ignore = Code(2) == 0;
  Skip(ignore ? zdtkIGNORE : zdtkRESTRICT);
  // Both words are stored explicitly, so the qualifier does not depend on the node's default once
  // this has run.
  aAlter.AccessQualifier = ignore ? aqIgnore : aqRestrict;
}

// RENAME [ TO ] name ( IGNORE | RESTRICT )
void TzdSqlTreeBuilder::AlterRename(TzdSqlALTERTABLE& aAlter) {
  Skip(zdtkRENAME);
  if (Opt()) Skip(zdtkTO);
  // The new name of a table and that of a column share this member. A reader tells them apart by
  // saRenameTable on one side and saAlter with FChangeName on the other.
  aAlter.FNewName = Name();
  AlterIgnoreOrRestrict(aAlter);
}

// ALTER [ COLUMN ] name, then what changes in the column.
void TzdSqlTreeBuilder::AlterColumn(TzdSqlALTERTABLE& aAlter) {
  Skip(zdtkALTER);
  if (Opt()) Skip(zdtkCOLUMN);
  aAlter.FCol = ColumnNamed(&aAlter, Name());
  // Set before the switch as the general case; the description branch below overrides it with its
  // own kind. The other branches mark what changes with a flag or, for SET DEFAULT, with the
  // default's type.
  aAlter.FAlteration = saAlter;
  switch (Code(6)) {
    case 0:
      Skip(zdtkSET);
      Skip(zdtkDEFAULT);
      aAlter.FDefaultType = DefaultValue(&aAlter, aAlter.FDefaultValue);
      break;
    case 1:
      Skip(zdtkDROP);
      if (Code(2) == 0) {
        Skip(zdtkDEFAULT);
        aAlter.FDropDefault = true;
      } else {
        // Dropping and adding NOT NULL have a flag each, so a statement that touches neither
        // leaves both unset.
        Skip(zdtkCONSTRAINT);
        Skip(zdtkNOT);
        Skip(zdtkNULL);
        aAlter.FDropRequired = true;
      }
      break;
    case 2:
      Skip(zdtkADD);
      Skip(zdtkCONSTRAINT);
      Skip(zdtkNOT);
      Skip(zdtkNULL);
      aAlter.FAddRequired = true;
      break;
    case 3:
      Skip(zdtkSET);
      Skip(zdtkDESCRIPTION);
      aAlter.FAlteration = saSetColumnDescription;
      aAlter.FColumnDescription = Take(zdtkCharacterStringLiteral);
      break;
    case 4: {
      // CAST [ AS ] data_type ( IGNORE | RESTRICT ) [ WITH BESTFIT ]; the
      // AUTOINC numbers are not kept.
      Skip(zdtkCAST);
      if (Opt()) Skip(zdtkAS);
      // The compare flags are made under the ALTER statement, which takes them over below.
      // FChangeType tells a reader that the type members were filled in at all.
      TDataType type = DataType(&aAlter);
      aAlter.FChangeType = true;
      aAlter.FDataType = type.FieldType;
      aAlter.FDecimalPlaces = type.Decimals;
      aAlter.FSize = type.Size;
      aAlter.FCharacterSet = type.CharacterSet;
      aAlter.FCodepage = type.Codepage;
      aAlter.FCollationName = type.CollationName;
      aAlter.FLocale = type.Locale;
      aAlter.FCompareFlags = std::move(type.CompareFlags);
      AlterIgnoreOrRestrict(aAlter);
      if (Opt()) {
        Skip(zdtkWITH);
        Skip(zdtkBESTFIT);
        aAlter.BestFit = true;
      }
      break;
    }
    default:
      // FAlteration stays saAlter here; the flag marks the change as a new column name.
      aAlter.FChangeName = true;
      AlterRename(aAlter);
      break;
  }
}

// ---------------------------------------------------------------------------
// DROP, USE, SET PASSWORDS

TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Drop(TzdSqlNode* aParent) {
  // One branch per kind of object, each with a node class of its own. IF EXISTS stands between the
  // kind and the name in all of them, and RESTRICT, where a branch reads it without storing it,
  // has no effect on the tree.
  Skip(zdtkDROP);
  switch (Code(7)) {
    case 0: {
      TzdSqlOwned<TzdSqlDROPTABLE> drop = New<TzdSqlDROPTABLE>(aParent);
      Skip(zdtkTABLE);
      drop->FCheckExists = IfExistsOpt();
      QualifiedName(drop->FDatabaseName, drop->FTableName);
      if (Opt()) Skip(zdtkRESTRICT);
      return drop;
    }
    case 1: {
      // table "." index, or database "." table "." index
      TzdSqlOwned<TzdSqlDROPINDEX> drop = New<TzdSqlDROPINDEX>(aParent);
      Skip(zdtkINDEX);
      drop->FCheckExists = IfExistsOpt();
      // The meaning of the first two names is open until the second dot is known, so they are held
      // in locals. DROP INDEX a.b gives table a and index b; DROP INDEX a.b.c gives database a,
      // table b and index c.
      const PTokenRecord first = Name();
      Skip(zdtkDot);
      const PTokenRecord second = Name();
      if (Opt()) {
        Skip(zdtkDot);
        drop->FDatabaseName = first;
        drop->FTableName = second;
        drop->FIndexName = Name();
      } else {
        drop->FTableName = first;
        drop->FIndexName = second;
      }
      return drop;
    }
    case 2: {
      TzdSqlOwned<TzdSqlDROPROUTINE> drop = New<TzdSqlDROPROUTINE>(aParent);
      // Word and type are looked up by the same code, so the tables must stay in the same order.
      // ROUTINE, code 0, gives rtAny and so does not say which kind is meant.
      static constexpr int32_t kWords[] = {zdtkROUTINE, zdtkPROCEDURE, zdtkFUNCTION};
      static constexpr TzdSqlRoutineType kTypes[] = {rtAny, rtProcedure, rtFunction};
      const int32_t code = Code(3);
      Skip(kWords[code]);
      drop->FRoutineType = kTypes[code];
      drop->FCheckExists = IfExistsOpt();
      QualifiedName(drop->FDatabaseName, drop->FRoutineName);
      if (Opt()) Skip(zdtkRESTRICT);
      // RESTRICT and NORESTRICT are two separate options with a code each. Only NORESTRICT changes
      // the node; without it FRestrict keeps its initial value.
      if (Opt()) {
        Skip(zdtkNORESTRICT);
        drop->FRestrict = false;
      }
      return drop;
    }
    case 3: {
      TzdSqlOwned<TzdSqlDROPTRIGGER> drop = New<TzdSqlDROPTRIGGER>(aParent);
      Skip(zdtkTRIGGER);
      drop->FCheckExists = IfExistsOpt();
      QualifiedName(drop->FDatabaseName, drop->FTriggerName);
      return drop;
    }
    case 4: {
      TzdSqlOwned<TzdSqlDROPVIEW> drop = New<TzdSqlDROPVIEW>(aParent);
      Skip(zdtkVIEW);
      drop->FCheckExists = IfExistsOpt();
      QualifiedName(drop->FDatabaseName, drop->FViewName);
      if (Opt()) Skip(zdtkRESTRICT);
      return drop;
    }
    case 5: {
      TzdSqlOwned<TzdsqlDROPASSEMBLY> drop = New<TzdsqlDROPASSEMBLY>(aParent);
      Skip(zdtkASSEMBLY);
      drop->fCheckExists = IfExistsOpt();
      drop->fAssemblyName = Name();
      return drop;
    }
    default: {
      TzdSqlOwned<TzdSqlDROPALIAS> drop = New<TzdSqlDROPALIAS>(aParent);
      Skip(zdtkALIAS);
      drop->fCheckExists = IfExistsOpt();
      drop->FAliasName = Name();
      return drop;
    }
  }
}

// SET PASSWORDS [ [ ADD | REMOVE ] <string> { "," <string> } ]
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::SetPasswords(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlSetPasswords> passwords = New<TzdSqlSetPasswords>(aParent);
  Skip(zdtkSET);
  Skip(zdtkPASSWORDS);
  // The mode is narrowed step by step as more of the statement is seen: no list means remove all,
  // a bare list means replace, and ADD or REMOVE in front of the list means add or remove just
  // those.
  passwords->FMode = spRemoveAll;
  if (Opt()) {
    passwords->FMode = spReplaceWithList;
    if (Opt()) {
      const bool add = Code(2) == 0;
      Skip(add ? zdtkADD : zdtkREMOVE);
      passwords->FMode = add ? spAddList : spRemoveList;
    }
    // Each password is recorded as a secret before it is handed to the node, so the list of
    // secrets follows the text order. Inside a routine body the first one already ends the compile
    // with an error.
    List([&] { passwords->AddPassword(Secret(u"SET PASSWORDS")); }, zdtkComma);
  }
  return passwords;
}

// USE ( name | DEFAULT_ALIAS )
TzdSqlOwned<TzdSqlRootNode> TzdSqlTreeBuilder::Use(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlUseAlias> use = New<TzdSqlUseAlias>(aParent);
  Skip(zdtkUSE);
  // DEFAULT_ALIAS is a keyword and not a name, so FAlias is not set for it; the unset member is
  // what tells the two forms apart.
  if (Code(2) == 0) {
    use->FAlias = Name();
  } else {
    Skip(zdtkDEFAULT_ALIAS);
  }
  return use;
}
