// The column calculator: one SQL value expression, given as text, evaluated
// against records known only by their field definitions (the computed
// columns of a live result).
//
// What it keeps true, and why:
// - The text is compiled once, as "SELECT * FROM x WHERE " + text + ";",
//   so that tokenising and syntax messages count positions in that wrapped
//   text. It must be exactly one condition: a text that brings its own ";"
//   or a set operation is refused, since it is spliced into SQL.
// - The table x is never opened or bound: the query's FROM list is taken
//   out after compiling, so a table of that name in the database cannot
//   capture the expression's columns. Column names resolve only through the
//   context's external resolver, to the fields of the definitions.
// - A BLOB column resolves only when there is a cursor to read it through;
//   an empty BLOB reads as NULL, a memo's bytes are converted with the
//   field's storage code page.
// - The record buffer is borrowed for one GetValue only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdTypes.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"

class TzdAbstractCursor;
class TzdFieldDescriptor;
class TzdFieldsDescriptor;
class TzdLocaleDescriptor;
class TzdSqlAbstractCursor;
class TzdSqlContext;
class TzdSqlDatabaseProxy;

class TzdSqlColumnCalculator : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlColumnCalculator)
  // Compiles aSqlText over the fields of aFieldsDescriptor (not owned).
  // aCursor may be nil; when given it must be a TzdAbstractCursor
  // (EzdInvalidCast otherwise). Tokenising and syntax failures raise
  // EzdInternalSQLException ("Invalid token: error at line %d pos %d",
  // "Syntax error at line %d pos %d: %s expected").
  TzdSqlColumnCalculator(TzdFieldsDescriptor* aFieldsDescriptor, const std::u16string& aSqlText, TzdObject* aCursor);
  ~TzdSqlColumnCalculator() override;

  // The expression's value for the record in aRowBuffer.
  void GetValue(const void* aRowBuffer, TzdVariant& aResult);

  // The external column resolver: the field's index, -1 when the
  // definitions have no such field, or for a BLOB field without cursor.
  int32_t ResolveColumn(const std::u16string& aFieldName, TzdFieldType& aType, int32_t& aSize, int32_t& aDecimals,
                        TzdLocaleDescriptor*& aLocale);
  // The external column getter: the field's value in the current record.
  TzdVariant GetColumnValue(int32_t aField);

  const std::u16string& GetWideQuery() const { return sfsWideQuery; }

 private:
  // A BLOB's value through the cursor: NULL for none or an empty one.
  TzdVariant ReadBlobValue(TzdFieldDescriptor* aField, int32_t aFieldNo, int64_t aBlobNumber);
  void Prepare();
  void FreeTree();

  TzdFieldsDescriptor* bsfsFieldsDescriptor = nullptr;  // not owned
  TzdObject* bsfsCursor = nullptr;                       // not owned
  const void* bsfsRecord = nullptr;
  TzdAbstractCursor* sfsAbstractCursor = nullptr;
  TzdSqlAbstractCursor* sfsServerCursor = nullptr;
  std::u16string sfsWideQuery;
  // The text, the tokens and the compiled statement (sfsRootNode) together.
  TzdSqlPreparedText sfsPrepared;
  std::unique_ptr<TzdSqlContext, TzdFreeDeleter> sfsLocalContext;
  TzdSqlDatabaseProxy* sfsDatabase = nullptr;  // owned (released)
};
