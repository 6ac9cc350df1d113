// Data definition statements and their parts (unit zdsqlStatements): column
// definitions, table constraints, index columns, CREATE TABLE, INDEX, VIEW,
// ALIAS and ASSEMBLY, ALTER TABLE, ALIAS and SYSTEMPASSWORD, the DROP
// statements, USE and SET PASSWORDS.
//
// Here so far: the fields the compile pass fills, the constructors and the
// registration. Binding, execution, copies, text and stream forms are the
// work of the statements' own units; until then those operations raise the
// abstract error of the node base. Names are kept as the token records of
// the parsed text (nil when absent), as the compile pass hands them over.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"
#include "engine/sql/query/zdsqlTableExp.h"

// The action of a foreign key on an update or delete of the referenced row.
enum TzdSqlReferentialAction : uint8_t { raRestrict, raCascade, raSetNull, raSetDefault };

// The name rules of temporary tables: EzdInternalSQLException "The name of a
// local temporary table must start with either a # or a ## prefix" unless
// the unquoted name begins with "#", "The name of a global temporary table
// must start with a ### prefix" unless it begins with "###".
void zdSqlCheckLocalTempTableName(PTokenRecord aName);
void zdSqlCheckGlobalTempTableName(PTokenRecord aName);

// One column definition of CREATE TABLE or ALTER TABLE ... ADD.
class TzdSqlTableElement : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlTableElement, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  TzdSqlOwned<TzdSqlColumn> FCol;
  TzdFieldType FDataType = zdtInterval;
  int32_t FSize = 0;
  int32_t FDecimalPlaces = 0;
  int32_t FIncStart = 1;
  int32_t FIncStep = 1;
  int32_t FCodepage = 0;
  PTokenRecord FCharacterSet = nullptr;
  int32_t FLocale = 0;
  PTokenRecord FCollationName = nullptr;
  TzdSqlOwned<TzdSqlCompareFlags> FCompareFlags;
  TzdSqlDefaultType FDefaultType = dtNull;
  TzdSqlOwned<TzdSqlLiteral> FDefaultValue;
  bool FRequired = false;
  bool FPrimaryKey = false;
  PTokenRecord FConstraintNamePrimary = nullptr;
  bool FUniqueKey = false;
  PTokenRecord FConstraintNameUnique = nullptr;
  TzdSqlOwned<TzdSqlCondExp> FCheck;
  PTokenRecord FConstraintNameCheck = nullptr;
  bool FForeignKey = false;
  PTokenRecord FForeignConstraintName = nullptr;
  PTokenRecord FForeignKeyTable = nullptr;
  TzdSqlOwned<TzdSqlColumn> FForeignKeyColumn;
  TzdSqlReferentialAction FUpdateAction = raRestrict;
  TzdSqlReferentialAction FDeleteAction = raRestrict;
  PTokenRecord FDescription = nullptr;
};

// A table constraint: PRIMARY KEY, UNIQUE, FOREIGN KEY or CHECK.
class TzdSqlTableConstraint : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlTableConstraint, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  void AddColumn(TzdSqlOwned<TzdSqlColumn> aColumn) { FColumns.push_back(std::move(aColumn)); }
  void AddForeignColumn(TzdSqlOwned<TzdSqlColumn> aColumn) { FForeignColumns.push_back(std::move(aColumn)); }

  PTokenRecord FName = nullptr;
  bool FPrimaryKey = false;
  bool FUnique = false;
  std::vector<TzdSqlOwned<TzdSqlColumn>> FColumns;
  PTokenRecord FForeignKeyTable = nullptr;
  std::vector<TzdSqlOwned<TzdSqlColumn>> FForeignColumns;
  TzdSqlReferentialAction FUpdateAction = raRestrict;
  TzdSqlReferentialAction FDeleteAction = raRestrict;
  TzdSqlOwned<TzdSqlCondExp> FCheck;
};

// One column of CREATE INDEX.
class TzdSqlIndexElement : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlIndexElement, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  TzdSqlOwned<TzdSqlColumn> FCol;
  bool FDescending = false;
  int32_t FLocaleInt = 0;
  PTokenRecord FCollationName = nullptr;
  bool FIgnoreCase = false;
  TzdSqlOwned<TzdSqlCompareFlags> FCompareFlags;
  TzdNullBehaviour FNullBehaviour = nbTop;
};

// A data definition statement.
class TzdSqlDDLStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlDDLStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;
  bool IsDDLStatement() override { return true; }
};

class TzdSqlCREATETABLE : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlCREATETABLE, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  void AddElement(TzdSqlOwned<TzdSqlTableElement> aElement) { FElements.push_back(std::move(aElement)); }
  void AddConstraint(TzdSqlOwned<TzdSqlTableConstraint> aConstraint) {
    FConstraints.push_back(std::move(aConstraint));
  }
  // LIKE [ schema "." ] table: the schema is nil for a one-part name.
  void AddCloneName(PTokenRecord aCloneSchemaName, PTokenRecord aCloneTableName) {
    FCloneNames.push_back({aCloneSchemaName, aCloneTableName});
  }

  struct TCloneName {
    PTokenRecord Schema;
    PTokenRecord Table;
  };

  bool FGlobalTemporary = false;
  bool FLocalTemporary = false;
  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FTableName = nullptr;
  PTokenRecord FTableDescription = nullptr;
  int32_t FBlockSize = 4;
  int32_t FInitialSize = 4;
  int32_t FGrowSize = 1;
  PTokenRecord FStorageEngine = nullptr;
  PTokenRecord FEncryptionEngine = nullptr;
  PTokenRecord FEncryptionKey = nullptr;
  PTokenRecord FDefaultCharacterSet = nullptr;
  int32_t FDefaultCodepage = 0;
  PTokenRecord FDefaultCollationName = nullptr;
  int32_t FDefaultLocale = 0;
  TzdSqlOwned<TzdSqlCompareFlags> FDefaultCompareFlags;
  std::vector<TzdSqlOwned<TzdSqlTableElement>> FElements;
  std::vector<TzdSqlOwned<TzdSqlTableConstraint>> FConstraints;
  std::vector<TCloneName> FCloneNames;
  TzdSqlOwned<TzdSqlNodeList> FSubQueryColumnList;
  TzdSqlOwned<TzdSqlSELECT> FSubQuery;
  bool FEmptySubQuery = false;
};

class TzdSqlCREATEINDEX : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlCREATEINDEX, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  void AddElement(TzdSqlOwned<TzdSqlIndexElement> aElement) { FElements.push_back(std::move(aElement)); }

  bool FUnique = false;
  bool FPrimary = false;
  PTokenRecord FIndexName = nullptr;
  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FTableName = nullptr;
  std::vector<TzdSqlOwned<TzdSqlIndexElement>> FElements;
};

class TzdSqlCREATEVIEW : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlCREATEVIEW, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FViewName = nullptr;
  TzdSqlOwned<TzdSqlNodeList> FColumnList;
  PTokenRecord FDescription = nullptr;
  TzdSqlOwned<TzdSqlTableExp> FTableExp;
  // The statement's own text, kept with the view.
  std::u16string FSource;
};

class TzdSqlCREATEALIAS : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlCREATEALIAS, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  PTokenRecord FAliasName = nullptr;
  PTokenRecord FAliasPath = nullptr;  // nil for FROM MEMORY
  bool FEnforce = false;
  bool FInMemory = false;
};

class TzdsqlCREATEASSEMBLY : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdsqlCREATEASSEMBLY, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  std::u16string fAssemblyType;  // "SCRIPT", "NET" or empty
  PTokenRecord fAssemblyName = nullptr;
  PTokenRecord fAssemblyPath = nullptr;
};

enum TzdSqlAlteration : uint8_t {
  saAdd,
  saAddConstraint,
  saAlter,
  saSetColumnDescription,
  saDrop,
  saDropConstraint,
  saSetTableDescription,
  saRenameTable
};
enum TzdSqlAccessQualifier : uint8_t { aqNopref, aqIgnore, aqRestrict };

class TzdSqlALTERTABLE : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlALTERTABLE, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  TzdSqlAccessQualifier AccessQualifier = aqNopref;
  bool BestFit = false;
  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FTableName = nullptr;
  TzdSqlAlteration FAlteration = saAdd;
  TzdSqlOwned<TzdSqlTableElement> FElementToAdd;
  TzdSqlOwned<TzdSqlTableConstraint> FConstraintToAdd;
  TzdSqlOwned<TzdSqlColumn> FCol;
  TzdSqlDefaultType FDefaultType = dtNull;
  TzdSqlOwned<TzdSqlLiteral> FDefaultValue;
  bool FDropDefault = false;
  bool FDropRequired = false;
  bool FAddRequired = false;
  PTokenRecord FColumnDescription = nullptr;
  bool FChangeType = false;
  TzdFieldType FDataType = zdtInterval;
  int32_t FDecimalPlaces = 0;
  int32_t FSize = 0;
  PTokenRecord FCharacterSet = nullptr;
  int32_t FCodepage = 0;
  PTokenRecord FCollationName = nullptr;
  int32_t FLocale = 0;
  TzdSqlOwned<TzdSqlCompareFlags> FCompareFlags;
  bool FChangeName = false;
  PTokenRecord FNewName = nullptr;
  bool FCheckExists = false;
  PTokenRecord FConstraintToDrop = nullptr;
  PTokenRecord FTableDescription = nullptr;
};

class TzdSqlALTERALIAS : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlALTERALIAS, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  PTokenRecord FAliasName = nullptr;
  PTokenRecord FAliasPath = nullptr;  // nil for SET PATH TO MEMORY
  bool FEnforce = false;
  PTokenRecord FAliasNewName = nullptr;
};

class TzdSqlAlterSystemPassword : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlAlterSystemPassword, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  PTokenRecord FSystemPassword = nullptr;
  PTokenRecord FEncryptionEngine = nullptr;
};

class TzdSqlDROPTABLE : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlDROPTABLE, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  bool FCheckExists = false;
  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FTableName = nullptr;
};

class TzdSqlDROPINDEX : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlDROPINDEX, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  bool FCheckExists = false;
  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FTableName = nullptr;
  PTokenRecord FIndexName = nullptr;
};

enum TzdSqlRoutineType : uint8_t { rtAny, rtProcedure, rtFunction };

class TzdSqlDROPROUTINE : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlDROPROUTINE, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  TzdSqlRoutineType FRoutineType = rtAny;
  bool FCheckExists = false;
  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FRoutineName = nullptr;
  bool FRestrict = true;
};

class TzdSqlDROPTRIGGER : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlDROPTRIGGER, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  bool FCheckExists = false;
  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FTriggerName = nullptr;
};

class TzdSqlDROPVIEW : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlDROPVIEW, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  bool FCheckExists = false;
  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FViewName = nullptr;
};

class TzdsqlDROPASSEMBLY : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdsqlDROPASSEMBLY, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  bool fCheckExists = false;
  PTokenRecord fAssemblyName = nullptr;
};

class TzdSqlDROPALIAS : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlDROPALIAS, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  bool fCheckExists = false;
  PTokenRecord FAliasName = nullptr;
};

// USE name; USE DEFAULT_ALIAS leaves FAlias nil.
class TzdSqlUseAlias : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlUseAlias, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  PTokenRecord FAlias = nullptr;
};

enum TzdSqlSetPasswordsMode : uint8_t { spRemoveAll, spReplaceWithList, spAddList, spRemoveList };

class TzdSqlSetPasswords : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlSetPasswords, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  void AddPassword(PTokenRecord aPassword) { FPasswords.push_back(aPassword); }

  TzdSqlSetPasswordsMode FMode = spRemoveAll;
  std::vector<PTokenRecord> FPasswords;
};
