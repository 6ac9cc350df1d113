// Data definition statements and their parts (unit zdsqlStatements): column
// definitions, table constraints, index columns, CREATE TABLE, INDEX, VIEW,
// ALIAS and ASSEMBLY, ALTER TABLE, ALIAS and SYSTEMPASSWORD, the DROP
// statements, USE and SET PASSWORDS.
//
// The compile pass fills the fields. Names are kept twice: the token record
// of the parsed text (nil when absent) and a string twin, set when a node is
// copied or read from a stream; a name reads as the token's unquoted text
// when there is a token, else the string (zdSqlDDLName), and writing a
// different value stores the string and drops the token.
//
// The operations are in zdsqlDDL_*.cpp (DROP FUNCTION, PROCEDURE and
// TRIGGER in zdsqlDDL_DropRoutine.cpp, the assembly statements in
// zdsqlDDL_Assembly.cpp); SET PASSWORDS lives with the engine
// (zdsqlEngine_SetPasswords.h). An operation a statement does not have
// raises the abstract error of the node base.
//
// What these statements keep true, and why:
// - No DDL statement runs inside BEGIN ATOMIC, at any depth
//   (CheckNotInAtomicBlock), nor while the thread's no-processing count is
//   above 0.
// - CREATE TABLE and DROP TABLE store their database qualifier (class
//   version 2), so a stored statement acts on the database it names.
// - A CREATE TABLE whose foreign key refers to the table itself hands the
//   key to the proxy's CreateTable, which builds both sides into the new
//   table: the table is made whole or not at all.
// - A DROP TABLE that fails changes nothing: the foreign-key links it took
//   out are put back, and the table's triggers go only after the table.
// - CREATE PRIMARY INDEX takes its index out again when its columns cannot
//   be made NOT NULL.
// - A constraint name cannot contain "@", which separates the name from
//   the condition of a stored CHECK.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlDDL_Dictionary.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/statements/zdsqlEngine_SetPasswords.h"  // SET PASSWORDS, of the unit zdsqlEngine

// The action of a foreign key on an update or delete of the referenced row
// (the proxies' enumeration: raCascade 0, raRestrict 1, raSetNull 2,
// raSetDefault 3, as stored).
using TzdSqlReferentialAction = TzdSqlReferenceAction;

// A name held as a token and a string twin (see the head of the file).
inline std::u16string zdSqlDDLName(PTokenRecord aToken, const std::u16string& aText) {
  return aToken != nullptr ? TokenUnquotedStr(aToken) : aText;
}
inline void zdSqlDDLSetName(PTokenRecord& aToken, std::u16string& aText, const std::u16string& aValue) {
  if (aValue == zdSqlDDLName(aToken, aText)) return;
  aText = aValue;
  aToken = nullptr;
}

// The name rules of temporary tables: EzdInternalSQLException "The name of a
// local temporary table must start with either a # or a ## prefix" unless
// the unquoted name begins with "#", "The name of a global temporary table
// must start with a ### prefix" unless it begins with "###".
void zdSqlCheckLocalTempTableName(PTokenRecord aName);
void zdSqlCheckGlobalTempTableName(PTokenRecord aName);

// The copy, compare, text and stream operations every DDL node of this
// header that implements them declares.
#define ZD_SQL_DDL_NODE_OPERATIONS                                                              \
  void Assign(TzdSqlNode* aSource) override;                                                    \
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;                                            \
  bool Equals(TzdSqlNode* aNode) override;                                                      \
  void LoadFromStream(TzdSqlPSMReader& aStream) override;                                       \
  void SaveToStream(TzdSqlPSMWriter& aStream) override;                                         \
  std::u16string ToString() override;                                                           \
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

// A name property over a token field and its string twin.
#define ZD_SQL_DDL_NAME(Prop, Field)                                                         \
  std::u16string Prop##Str() const { return zdSqlDDLName(Field, Field##Str); }              \
  void Set##Prop##Str(const std::u16string& aValue) { zdSqlDDLSetName(Field, Field##Str, aValue); }

// Column names of the DDL nodes: a copy (nil for nil) under aParent, the
// comparison (aExact: letter case counts), the text (" name", quoted when it
// holds a blank or is a reserved word) and the stored form (the node frame
// of the stream, then the name as an LString).
TzdSqlOwned<TzdSqlColumn> zdSqlCloneColumn(const TzdSqlColumn* aSource, TzdSqlNode* aParent);
bool zdSqlSameColumn(const TzdSqlColumn* a, const TzdSqlColumn* b, bool aExact);
std::u16string zdSqlColumnText(const TzdSqlColumn* aColumn);
void zdSqlWriteColumn(TzdSqlPSMWriter& aStream, const TzdSqlColumn* aColumn);
TzdSqlOwned<TzdSqlColumn> zdSqlReadColumn(TzdSqlPSMReader& aStream, TzdSqlNode* aParent);
// Reads the frame of a node of class aClassName (EzdReadError for another
// class); its fields follow.
void zdSqlReadNodeFrame(TzdSqlPSMReader& aStream, std::u16string_view aClassName);
// An Int32 that must lie in 0 .. aCount - 1 (EzdReadError otherwise).
int32_t zdSqlReadEnum(TzdSqlPSMReader& aStream, int32_t aCount);

// A copy of aSource (nil for nil) under aParent, of aSource's class.
template <class T>
TzdSqlOwned<T> zdSqlCloneNode(T* aSource, TzdSqlNode* aParent) {
  if (aSource == nullptr) return nullptr;
  TzdSqlNodePtr copy = aSource->Clone(aParent);
  return TzdSqlOwned<T>(static_cast<T*>(copy.release()));
}

struct TzdSqlKeptView;

// One column definition of CREATE TABLE or ALTER TABLE ... ADD.
class TzdSqlTableElement : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlTableElement, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;
  ZD_SQL_DDL_NODE_OPERATIONS

  // The locale: LOCALE n, else the COLLATE name's, resolved on first read
  // (EzdInternalSQLException "Invalid collation name:%s").
  int32_t GetLocale();
  // The code page: CODEPAGE n, else the CHARACTER SET name's, resolved on
  // first read ("Invalid character set:%s").
  int32_t GetCodepage();
  // The DEFAULT literal's value, NULL without one.
  TzdVariant GetActualDefaultValue(TzdSqlContext* aContext);
  int32_t GetUnits() const { return FSize; }
  std::u16string ColumnNameStr() const { return FCol ? FCol->GetColumnNameStr() : std::u16string(); }
  ZD_SQL_DDL_NAME(CharacterSet, FCharacterSet)
  ZD_SQL_DDL_NAME(CollationName, FCollationName)
  ZD_SQL_DDL_NAME(ConstraintNamePrimary, FConstraintNamePrimary)
  ZD_SQL_DDL_NAME(ConstraintNameUnique, FConstraintNameUnique)
  ZD_SQL_DDL_NAME(ConstraintNameCheck, FConstraintNameCheck)
  ZD_SQL_DDL_NAME(ForeignConstraintName, FForeignConstraintName)
  ZD_SQL_DDL_NAME(ForeignKeyTable, FForeignKeyTable)
  ZD_SQL_DDL_NAME(Description, FDescription)

  TzdSqlOwned<TzdSqlColumn> FCol;
  TzdFieldType FDataType = zdtInterval;
  int32_t FSize = 0;
  int32_t FDecimalPlaces = 0;
  int32_t FIncStart = 1;
  int32_t FIncStep = 1;
  int32_t FCodepage = 0;
  PTokenRecord FCharacterSet = nullptr;
  std::u16string FCharacterSetStr;
  int32_t FLocale = 0;
  PTokenRecord FCollationName = nullptr;
  std::u16string FCollationNameStr;
  TzdSqlOwned<TzdSqlCompareFlags> FCompareFlags;
  TzdSqlDefaultType FDefaultType = dtNull;
  TzdSqlOwned<TzdSqlLiteral> FDefaultValue;
  bool FRequired = false;
  bool FPrimaryKey = false;
  PTokenRecord FConstraintNamePrimary = nullptr;
  std::u16string FConstraintNamePrimaryStr;
  bool FUniqueKey = false;
  PTokenRecord FConstraintNameUnique = nullptr;
  std::u16string FConstraintNameUniqueStr;
  TzdSqlOwned<TzdSqlCondExp> FCheck;
  PTokenRecord FConstraintNameCheck = nullptr;
  std::u16string FConstraintNameCheckStr;
  bool FForeignKey = false;
  PTokenRecord FForeignConstraintName = nullptr;
  std::u16string FForeignConstraintNameStr;
  PTokenRecord FForeignKeyTable = nullptr;
  std::u16string FForeignKeyTableStr;
  TzdSqlOwned<TzdSqlColumn> FForeignKeyColumn;
  TzdSqlReferentialAction FUpdateAction = raRestrict;
  TzdSqlReferentialAction FDeleteAction = raRestrict;
  PTokenRecord FDescription = nullptr;
  std::u16string FDescriptionStr;
};

// A table constraint: PRIMARY KEY, UNIQUE, FOREIGN KEY or CHECK (the kind
// is read in that order: a check, else primary, else unique, else foreign).
// Class version 2 streams the referenced columns and the two actions; a
// constraint read from version 1 data takes RESTRICT for both.
class TzdSqlTableConstraint : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlTableConstraint, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;
  ZD_SQL_DDL_NODE_OPERATIONS
  int32_t GetStreamVersion() const override { return 2; }

  void AddColumn(TzdSqlOwned<TzdSqlColumn> aColumn) { FColumns.push_back(std::move(aColumn)); }
  void AddForeignColumn(TzdSqlOwned<TzdSqlColumn> aColumn) { FForeignColumns.push_back(std::move(aColumn)); }
  int32_t ColCount() const { return int32_t(FColumns.size()); }
  int32_t ForeignColCount() const { return int32_t(FForeignColumns.size()); }
  // The column names (trimmed), in order.
  std::vector<std::u16string> ColumnNames() const;
  std::vector<std::u16string> ForeignColumnNames() const;
  // Frees the check and both column lists, empties the referenced table.
  void Clear();
  ZD_SQL_DDL_NAME(Name, FName)
  ZD_SQL_DDL_NAME(ForeignKeyTable, FForeignKeyTable)

  PTokenRecord FName = nullptr;
  std::u16string FNameStr;
  bool FPrimaryKey = false;
  bool FUnique = false;
  std::vector<TzdSqlOwned<TzdSqlColumn>> FColumns;
  PTokenRecord FForeignKeyTable = nullptr;
  std::u16string FForeignKeyTableStr;
  std::vector<TzdSqlOwned<TzdSqlColumn>> FForeignColumns;
  TzdSqlReferentialAction FUpdateAction = raRestrict;
  TzdSqlReferentialAction FDeleteAction = raRestrict;
  TzdSqlOwned<TzdSqlCondExp> FCheck;
};

// One LIKE clause of CREATE TABLE as it is stored: the table to copy, its
// database qualifier, and the number of column definitions written before
// it (where the copied columns go).
class TzdSqlCloneName : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCloneName, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;
  ZD_SQL_DDL_NODE_OPERATIONS

  std::u16string FTableNameStr;
  std::u16string FSchemaNameStr;
  int32_t FIndex = 0;
};

// One column of CREATE INDEX.
class TzdSqlIndexElement : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlIndexElement, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;
  ZD_SQL_DDL_NODE_OPERATIONS

  // LOCALE n, else the COLLATE name's, resolved on first read
  // (EzdInternalSQLException "Unknown collation:%s").
  int32_t GetLocale();
  ZD_SQL_DDL_NAME(CollationName, FCollationName)

  TzdSqlOwned<TzdSqlColumn> FCol;
  bool FDescending = false;
  int32_t FLocaleInt = 0;
  PTokenRecord FCollationName = nullptr;
  std::u16string FCollationNameStr;
  bool FIgnoreCase = false;
  TzdSqlOwned<TzdSqlCompareFlags> FCompareFlags;
  TzdNullBehaviour FNullBehaviour = nbTop;
};

// A data definition statement. The DDL defaults: nothing to bind, unbind
// or simplify, and a DDL statement never refers to a table or a column (a
// stored routine that holds one does not depend on the table it names).
class TzdSqlDDLStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlDDLStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;
  bool IsDDLStatement() override { return true; }
  void Bind(bool /*aPrebinding*/, TzdSqlContext* /*aContext*/) override {}
  void Unbind() override {}
  bool Simplify() override { return false; }
  bool RefersTo(const std::u16string& /*aTableName*/) override { return false; }
  bool RefersTo2(const std::u16string& /*aTableName*/, const std::u16string& /*aColumnName*/) override {
    return false;
  }
  // EzdInternalSQLException "DDL statements not allowed in ATOMIC blocks"
  // when a block above the statement, at any depth, is ATOMIC.
  virtual void CheckNotInAtomicBlock();

 protected:
  // The first steps of Execute: the refusal aNoProcessingText while the
  // thread's no-processing count is above 0, then CheckNotInAtomicBlock.
  void Prologue(const char16_t* aNoProcessingText);
  // The proxy of the database aDatabaseName (this statement's for "").
  TzdSqlDatabaseProxy* DatabaseNamed(const std::u16string& aDatabaseName);
};

// CREATE statements start a binding context of their own.
class TzdSqlCREATE : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlCREATE, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;
  bool IsContextBoundary() override { return true; }
};

class TzdSqlDROP : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlDROP, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;
};

class TzdSqlCREATETABLE : public TzdSqlCREATE {
 public:
  ZD_DECLARE_CLASS(TzdSqlCREATETABLE, TzdSqlCREATE)
  using TzdSqlCREATE::TzdSqlCREATE;
  ZD_SQL_DDL_NODE_OPERATIONS
  // 2: the database qualifier and the default compare flags follow the
  // fields of version 1.
  int32_t GetStreamVersion() const override { return 2; }
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;

  void AddElement(TzdSqlOwned<TzdSqlTableElement> aElement) { FElements.push_back(std::move(aElement)); }
  void AddConstraint(TzdSqlOwned<TzdSqlTableConstraint> aConstraint) {
    FConstraints.push_back(std::move(aConstraint));
  }
  // LIKE [ schema "." ] table: the schema is nil for a one-part name; the
  // copied columns go where the clause stands among the column definitions.
  void AddCloneName(PTokenRecord aCloneSchemaName, PTokenRecord aCloneTableName) {
    FCloneNames.push_back({aCloneSchemaName, aCloneTableName, {}, {}, int32_t(FElements.size())});
  }
  // The first column definition of that name (letter case ignored), -1.
  int32_t ColumnIndex(const std::u16string& aName) const;
  // DEFAULT LOCALE n, else the DEFAULT COLLATION name's, resolved on first
  // read ("Invalid collation name:%s %s" / "Invalid collation name:%s").
  int32_t GetDefaultLocale();
  // DEFAULT CODEPAGE n, else the DEFAULT CHARACTER SET name's ("Invalid
  // character set:%s").
  int32_t GetDefaultCodepage();
  std::u16string TableNameLocation() const { return TokenPosStr(FTableName); }
  // The written qualifier, else the default database USE set.
  std::u16string DatabaseNameStr() const;
  void SetDatabaseNameStr(const std::u16string& aValue) { zdSqlDDLSetName(FDatabaseName, FDatabaseNameStr, aValue); }
  ZD_SQL_DDL_NAME(TableName, FTableName)
  ZD_SQL_DDL_NAME(TableDescription, FTableDescription)
  ZD_SQL_DDL_NAME(StorageEngine, FStorageEngine)
  ZD_SQL_DDL_NAME(EncryptionEngine, FEncryptionEngine)
  ZD_SQL_DDL_NAME(EncryptionKey, FEncryptionKey)
  ZD_SQL_DDL_NAME(DefaultCharacterSet, FDefaultCharacterSet)
  ZD_SQL_DDL_NAME(DefaultCollationName, FDefaultCollationName)

  struct TCloneName {
    PTokenRecord Schema;
    PTokenRecord Table;
    std::u16string SchemaStr;
    std::u16string TableStr;
    int32_t Index;  // column definitions written before the clause
    // The string when set (copies, streams), else the token's text.
    std::u16string SchemaName() const { return !SchemaStr.empty() ? SchemaStr : TokenUnquotedStr(Schema); }
    std::u16string TableName() const { return !TableStr.empty() ? TableStr : TokenUnquotedStr(Table); }
  };

  bool FGlobalTemporary = false;
  bool FLocalTemporary = false;
  PTokenRecord FDatabaseName = nullptr;
  std::u16string FDatabaseNameStr;
  PTokenRecord FTableName = nullptr;
  std::u16string FTableNameStr;
  PTokenRecord FTableDescription = nullptr;
  std::u16string FTableDescriptionStr;
  int32_t FBlockSize = 4;
  int32_t FInitialSize = 4;
  int32_t FGrowSize = 1;
  PTokenRecord FStorageEngine = nullptr;
  std::u16string FStorageEngineStr;
  PTokenRecord FEncryptionEngine = nullptr;
  std::u16string FEncryptionEngineStr;
  PTokenRecord FEncryptionKey = nullptr;
  std::u16string FEncryptionKeyStr;
  PTokenRecord FDefaultCharacterSet = nullptr;
  std::u16string FDefaultCharacterSetStr;
  int32_t FDefaultCodepage = 0;
  PTokenRecord FDefaultCollationName = nullptr;
  std::u16string FDefaultCollationNameStr;
  int32_t FDefaultLocale = 0;
  TzdSqlOwned<TzdSqlCompareFlags> FDefaultCompareFlags;
  std::vector<TzdSqlOwned<TzdSqlTableElement>> FElements;
  std::vector<TzdSqlOwned<TzdSqlTableConstraint>> FConstraints;
  std::vector<TCloneName> FCloneNames;
  TzdSqlOwned<TzdSqlNodeList> FSubQueryColumnList;
  TzdSqlOwned<TzdSqlSELECT> FSubQuery;
  bool FEmptySubQuery = false;

  // The AS form: the query is bound once, before it runs (an ambiguity is
  // reported then, any other failure when it runs); unbinding frees its
  // result and releases its tables.
  void Bind(bool aPrebinding, TzdSqlContext* aContext) override;
  void Unbind() override;
  bool Bound = false;

 private:
  // Frees the lists, the query, its column list and the compare flags.
  void Clear();
  // Creates the table from the query's result (and its rows).
  void CreateFromQuery(TzdSqlContext* aContext);
};

class TzdSqlCREATEINDEX : public TzdSqlCREATE {
 public:
  ZD_DECLARE_CLASS(TzdSqlCREATEINDEX, TzdSqlCREATE)
  using TzdSqlCREATE::TzdSqlCREATE;
  ZD_SQL_DDL_NODE_OPERATIONS
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;

  void AddElement(TzdSqlOwned<TzdSqlIndexElement> aElement) { FElements.push_back(std::move(aElement)); }
  std::u16string DatabaseNameStr() const;
  void SetDatabaseNameStr(const std::u16string& aValue) { zdSqlDDLSetName(FDatabaseName, FDatabaseNameStr, aValue); }
  ZD_SQL_DDL_NAME(IndexName, FIndexName)
  ZD_SQL_DDL_NAME(TableName, FTableName)

  bool FUnique = false;
  bool FPrimary = false;
  PTokenRecord FIndexName = nullptr;
  std::u16string FIndexNameStr;
  PTokenRecord FDatabaseName = nullptr;
  std::u16string FDatabaseNameStr;
  PTokenRecord FTableName = nullptr;
  std::u16string FTableNameStr;
  std::vector<TzdSqlOwned<TzdSqlIndexElement>> FElements;
};

class TzdSqlCREATEVIEW : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlCREATEVIEW, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;
  bool IsViewDefinition() const override { return true; }

  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FViewName = nullptr;
  TzdSqlOwned<TzdSqlNodeList> FColumnList;
  PTokenRecord FDescription = nullptr;
  TzdSqlOwned<TzdSqlTableExp> FTableExp;
  // The statement's own text, kept with the view.
  std::u16string FSource;

  // The stored definition and the questions asked of it go to the query;
  // see zdsqlDDL_View.cpp.
  ZD_SQL_DDL_NODE_OPERATIONS
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  void Unbind() override;
  bool Simplify() override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  // A view takes no parameters of its own.
  int32_t GetParameters() override { return 0; }
  std::u16string DatabaseNameStr() const;
  void SetDatabaseNameStr(const std::u16string& aValue) { zdSqlDDLSetName(FDatabaseName, FDatabaseNameStr, aValue); }
  ZD_SQL_DDL_NAME(ViewName, FViewName)
  ZD_SQL_DDL_NAME(Description, FDescription)
  std::u16string ViewNameLocation() const { return TokenPosStr(FViewName); }
  // The names of the column list, in order (empty without one).
  std::vector<std::u16string> ColumnNames() const;

  std::u16string FDatabaseNameStr;
  std::u16string FViewNameStr;
  std::u16string FDescriptionStr;
};

// Writes the view node aView and its source text into the routine
// dictionary of aDatabase (under its lock).
void zdSqlStoreView(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aViewName,
                    const std::u16string& aDescription, TzdSqlCREATEVIEW* aView, const std::u16string& aSource);
// The table of the stored view aViewName of aDatabase, owned by aOwner;
// nil when there is no such view. aParentBlock (nil allowed) is the batch
// that asked: the view is read under it and logs its text there. aKept
// (nil allowed): the definition kept from a previous opening, used while
// the database's structure generation stays, and refilled otherwise.
// Installs zdSqlOpenViewAsTable as the table references' way to views
// (aInstall false takes it out again); the statements unit does at start-up.
void zdSqlInstallViewOpener(bool aInstall);
TzdSqlTableProxy* zdSqlOpenViewAsTable(TzdSqlNode* aOwner, TzdSqlBlock* aParentBlock, TzdSqlContext* aContext,
                                       const std::u16string& aViewName, TzdSqlDatabaseProxy* aDatabase,
                                       TzdSqlKeptView* aKept = nullptr);

class TzdSqlCREATEALIAS : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlCREATEALIAS, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  PTokenRecord FAliasName = nullptr;
  PTokenRecord FAliasPath = nullptr;  // nil for FROM MEMORY
  bool FEnforce = false;
  bool FInMemory = false;

  // See zdsqlDDL_Alias.cpp.
  ZD_SQL_DDL_NODE_OPERATIONS
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  // 2: FROM MEMORY / IF EXISTS follow the fields of version 1.
  int32_t GetStreamVersion() const override { return 2; }
  ZD_SQL_DDL_NAME(AliasName, FAliasName)
  ZD_SQL_DDL_NAME(AliasPath, FAliasPath)

  std::u16string FAliasNameStr;
  std::u16string FAliasPathStr;
};

class TzdsqlCREATEASSEMBLY : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdsqlCREATEASSEMBLY, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  std::u16string fAssemblyType;  // "SCRIPT", "NET" or empty
  PTokenRecord fAssemblyName = nullptr;
  PTokenRecord fAssemblyPath = nullptr;

  // See zdsqlDDL_Assembly.cpp.
  ZD_SQL_DDL_NODE_OPERATIONS
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  ZD_SQL_DDL_NAME(AssemblyName, fAssemblyName)
  ZD_SQL_DDL_NAME(AssemblyPath, fAssemblyPath)

  std::u16string fAssemblyNameStr;
  std::u16string fAssemblyPathStr;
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
  int32_t GetStreamVersion() const override { return 2; }
  bool NeedsUnbinding() override { return true; }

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

  // See zdsqlDDL_Alter*.cpp.
  ZD_SQL_DDL_NODE_OPERATIONS
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  std::u16string DatabaseNameStr() const;
  void SetDatabaseNameStr(const std::u16string& aValue) { zdSqlDDLSetName(FDatabaseName, FDatabaseNameStr, aValue); }
  ZD_SQL_DDL_NAME(TableName, FTableName)
  ZD_SQL_DDL_NAME(NewName, FNewName)
  ZD_SQL_DDL_NAME(ConstraintToDrop, FConstraintToDrop)
  ZD_SQL_DDL_NAME(ConstraintName, FConstraintName)
  ZD_SQL_DDL_NAME(NewCollationName, FCollationName)
  ZD_SQL_DDL_NAME(NewCharacterSet, FCharacterSet)
  // The descriptions read the string first, then the token.
  std::u16string TableDescriptionStr() const;
  void SetTableDescriptionStr(const std::u16string& aValue);
  std::u16string ColumnDescriptionStr() const;
  void SetColumnDescriptionStr(const std::u16string& aValue);
  std::u16string TableNameLocation() const { return TokenPosStr(FTableName); }
  std::u16string ColumnNameStr() const { return FCol ? FCol->GetColumnNameStr() : std::u16string(); }
  // CAST: the code page (CODEPAGE n, else the CHARACTER SET name's) and the
  // locale (LOCALE n, else the COLLATE name's), resolved on first read; a
  // name that names nothing is refused ("Invalid character set:%s",
  // "Invalid collation name:%s").
  int32_t NewCodePage();
  int32_t NewLocale();

  std::u16string FDatabaseNameStr;
  std::u16string FTableNameStr;
  std::u16string FNewNameStr;
  std::u16string FConstraintToDropStr;
  PTokenRecord FConstraintName = nullptr;  // never set by the parser; copied and stored
  std::u16string FConstraintNameStr;
  std::u16string FCollationNameStr;
  std::u16string FCharacterSetStr;
  std::u16string FTableDescriptionStr;
  std::u16string FColumnDescriptionStr;
};

class TzdSqlALTERALIAS : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlALTERALIAS, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  PTokenRecord FAliasName = nullptr;
  PTokenRecord FAliasPath = nullptr;  // nil for SET PATH TO MEMORY
  bool FEnforce = false;
  PTokenRecord FAliasNewName = nullptr;

  // See zdsqlDDL_Alias.cpp.
  ZD_SQL_DDL_NODE_OPERATIONS
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  ZD_SQL_DDL_NAME(AliasName, FAliasName)
  ZD_SQL_DDL_NAME(AliasPath, FAliasPath)
  ZD_SQL_DDL_NAME(AliasNewName, FAliasNewName)

  std::u16string FAliasNameStr;
  std::u16string FAliasPathStr;
  std::u16string FAliasNewNameStr;
};

class TzdSqlAlterSystemPassword : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlAlterSystemPassword, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;
  // Not DDL for the batch's transaction rule.
  bool IsDDLStatement() override { return false; }

  PTokenRecord FSystemPassword = nullptr;
  PTokenRecord FEncryptionEngine = nullptr;

  // See zdsqlDDL_Alias.cpp. Never stored: nothing to copy or compare.
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* /*aNode*/) override { return false; }
  std::u16string ToString() override { return std::u16string(); }
  void Traverse(const TzdSqlCallback& /*aCallback*/, void* /*aUserData*/, bool /*aIncludeNested*/) override {}
};

class TzdSqlDROPTABLE : public TzdSqlDROP {
 public:
  ZD_DECLARE_CLASS(TzdSqlDROPTABLE, TzdSqlDROP)
  using TzdSqlDROP::TzdSqlDROP;
  ZD_SQL_DDL_NODE_OPERATIONS
  // 2: the database qualifier follows the fields of version 1.
  int32_t GetStreamVersion() const override { return 2; }
  bool NeedsUnbinding() override { return true; }
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;

  std::u16string DatabaseNameStr() const;
  void SetDatabaseNameStr(const std::u16string& aValue) { zdSqlDDLSetName(FDatabaseName, FDatabaseNameStr, aValue); }
  ZD_SQL_DDL_NAME(TableName, FTableName)
  std::u16string LocationStr() const { return TokenPosStr(FTableName); }

  bool FCheckExists = false;
  PTokenRecord FDatabaseName = nullptr;
  std::u16string FDatabaseNameStr;
  PTokenRecord FTableName = nullptr;
  std::u16string FTableNameStr;

 private:
  // The refusals of the stored objects and tables that depend on the table.
  void CheckDependencies(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aTable);
};

class TzdSqlDROPINDEX : public TzdSqlDROP {
 public:
  ZD_DECLARE_CLASS(TzdSqlDROPINDEX, TzdSqlDROP)
  using TzdSqlDROP::TzdSqlDROP;
  ZD_SQL_DDL_NODE_OPERATIONS
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;

  std::u16string DatabaseNameStr() const;
  void SetDatabaseNameStr(const std::u16string& aValue) { zdSqlDDLSetName(FDatabaseName, FDatabaseNameStr, aValue); }
  ZD_SQL_DDL_NAME(TableName, FTableName)
  ZD_SQL_DDL_NAME(IndexName, FIndexName)

  bool FCheckExists = false;
  PTokenRecord FDatabaseName = nullptr;
  std::u16string FDatabaseNameStr;
  PTokenRecord FTableName = nullptr;
  std::u16string FTableNameStr;
  PTokenRecord FIndexName = nullptr;
  std::u16string FIndexNameStr;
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
  ZD_SQL_DDL_NODE_OPERATIONS
  // 2: the routine type follows the fields of version 1 (a version-1 node
  // drops any routine of the name).
  int32_t GetStreamVersion() const override { return 2; }
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  ZD_SQL_DDL_NAME(DatabaseName, FDatabaseName)
  ZD_SQL_DDL_NAME(RoutineName, FRoutineName)
  std::u16string FDatabaseNameStr;
  std::u16string FRoutineNameStr;

 private:
  // The refusals of RESTRICT: the first stored object that names the
  // routine, by kind (triggers, functions, procedures, views).
  void CheckDependencies(TzdSqlPSMDictionary& aDictionary, const std::u16string& aName);
};

class TzdSqlDROPTRIGGER : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlDROPTRIGGER, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  bool FCheckExists = false;
  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FTriggerName = nullptr;
  ZD_SQL_DDL_NODE_OPERATIONS
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  ZD_SQL_DDL_NAME(DatabaseName, FDatabaseName)
  ZD_SQL_DDL_NAME(TriggerName, FTriggerName)
  std::u16string FDatabaseNameStr;
  std::u16string FTriggerNameStr;
};

class TzdSqlDROPVIEW : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlDROPVIEW, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  bool FCheckExists = false;
  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FViewName = nullptr;

  // See zdsqlDDL_View.cpp.
  ZD_SQL_DDL_NODE_OPERATIONS
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  std::u16string DatabaseNameStr() const;
  void SetDatabaseNameStr(const std::u16string& aValue) { zdSqlDDLSetName(FDatabaseName, FDatabaseNameStr, aValue); }
  ZD_SQL_DDL_NAME(ViewName, FViewName)

  std::u16string FDatabaseNameStr;
  std::u16string FViewNameStr;
};

class TzdsqlDROPASSEMBLY : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdsqlDROPASSEMBLY, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  bool fCheckExists = false;
  PTokenRecord fAssemblyName = nullptr;

  // See zdsqlDDL_Assembly.cpp.
  ZD_SQL_DDL_NODE_OPERATIONS
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  ZD_SQL_DDL_NAME(AssemblyName, fAssemblyName)

  std::u16string fAssemblyNameStr;
};

class TzdSqlDROPALIAS : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlDROPALIAS, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;

  bool fCheckExists = false;
  PTokenRecord FAliasName = nullptr;

  // See zdsqlDDL_Alias.cpp.
  ZD_SQL_DDL_NODE_OPERATIONS
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  // 2: FROM MEMORY / IF EXISTS follow the fields of version 1.
  int32_t GetStreamVersion() const override { return 2; }
  ZD_SQL_DDL_NAME(AliasName, FAliasName)

  std::u16string FAliasNameStr;
};

// USE name; USE DEFAULT_ALIAS leaves FAlias nil.
class TzdSqlUseAlias : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlUseAlias, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  PTokenRecord FAlias = nullptr;

  // See zdsqlDDL_Alias.cpp: both set the default database of the
  // statement's proxy.
  ZD_SQL_DDL_NODE_OPERATIONS
  void Bind(bool aPrebinding, TzdSqlContext* aContext) override;
  void Unbind() override {}
  bool Simplify() override { return false; }
  bool RefersTo(const std::u16string& /*aTableName*/) override { return false; }
  bool RefersTo2(const std::u16string& /*aTableName*/, const std::u16string& /*aColumnName*/) override {
    return false;
  }
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  // The alias name, "" for USE DEFAULT_ALIAS.
  std::u16string AliasNameStr() const { return zdSqlDDLName(FAlias, fAliasNameStr); }

  std::u16string fAliasNameStr;
};

#undef ZD_SQL_DDL_NODE_OPERATIONS
#undef ZD_SQL_DDL_NAME
