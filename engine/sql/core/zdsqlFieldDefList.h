// Column and index-segment definitions of tables the SQL engine makes: the
// field definition list from which CREATE TABLE, SELECT and join results
// and temporary tables are built, with the type coercion of UNION, EXCEPT
// and INTERSECT, and one segment of an index that CREATE INDEX and ALTER
// TABLE define.
//
// What the list keeps true, and why:
// - Names are unique regardless of letter case (a duplicate is refused by
//   the name list before anything is added), so a built table never meets
//   two fields of one name.
// - Each definition owns its locale descriptor. The AddField form with
//   aAggregate and both InsertField forms take the descriptor over; the
//   AddField form without aAggregate keeps a copy and leaves the caller
//   its own.
// - An AutoInc column that does not count from 1 by 1 needs a start and a
//   step above 0; a string column of 0 units gets 255.
// - CoerceTypes needs the type-union tables of set operations and CASE.
//   They are installed by the unit that defines them
//   (zdSqlSetTypeUnionTables); until then CoerceTypes raises 12289
//   "CoerceTypes is not supported by TzdSqlFieldDefList".
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllList.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/dictionary/zdsdTypes.h"

class TzdSqlExprNode;

// The default of a column (CREATE TABLE ... DEFAULT), of a routine
// parameter or of a local variable.
enum TzdSqlDefaultType : uint8_t { dtNull, dtLiteral, dtEmpty, dtDate, dtTime, dtDateTime, dtNewGuid, dtCurrentUser };

// ---------------------------------------------------------------------------
// The type-union tables

// Which field types may meet in one column of a set operation (row: the
// left side's type) and the type of their union. Not symmetric.
struct TzdSqlTypeUnionTables {
  bool (*Allowed)(TzdFieldType aRow, TzdFieldType aColumn) = nullptr;
  TzdFieldType (*Result)(TzdFieldType aRow, TzdFieldType aColumn) = nullptr;
};
// Installs the tables (nil: none) at the start-up of the unit that defines
// them, taken out again at its shut-down; read without locks afterwards.
void zdSqlSetTypeUnionTables(const TzdSqlTypeUnionTables* aTables);
const TzdSqlTypeUnionTables* zdSqlGetTypeUnionTables();

// ---------------------------------------------------------------------------
// Column definitions

struct TzdSqlFieldDefProxyRec {
  std::u16string fdName;
  std::u16string fdDescription;
  TzdFieldType fdType = zdtInt32;
  int32_t fdUnits = 0;
  int32_t fdDecimals = 0;
  int32_t fdIncStart = 0;
  int32_t fdIncStep = 0;
  bool fdRequired = false;
  TzdSqlDefaultType fdDefaultType = dtNull;
  TzdVariant fdDefaultValue;
  // A hidden column.
  bool fdInternalField = false;
  TzdItemPtr<TzdLocaleDescriptor> fdLocaleDesc;
  bool fdAggregate = false;
  // The expression that computes the column (not owned).
  TzdSqlExprNode* fdExpression = nullptr;
};

// A new locale descriptor of aSource's class with its settings (nil for
// nil).
TzdLocaleDescriptor* zdSqlCopyLocaleDesc(const TzdLocaleDescriptor* aSource);

class TzdSqlFieldDefList : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlFieldDefList)

  TzdSqlFieldDefList();
  ~TzdSqlFieldDefList() override;

  // Appends; aLocaleDesc is taken over (also when the definition is
  // refused).
  void AddField(const std::u16string& aName, const std::u16string& aDescription, TzdFieldType aType, int32_t aUnit,
                int32_t aDec, int32_t aIncStart, int32_t aIncStep, bool aRequired, TzdSqlDefaultType aDefaultType,
                const TzdVariant& aDefaultValue, bool aHidden, TzdLocaleDescriptor* aLocaleDesc, bool aAggregate,
                TzdSqlExprNode* aExpression);
  // Appends with fdAggregate false; the list keeps a copy of aLocaleDesc.
  void AddField(const std::u16string& aName, const std::u16string& aDescription, TzdFieldType aType, int32_t aUnit,
                int32_t aDec, int32_t aIncStart, int32_t aIncStep, bool aRequired, TzdSqlDefaultType aDefaultType,
                const TzdVariant& aDefaultValue, bool aHidden, const TzdLocaleDescriptor* aLocaleDesc,
                TzdSqlExprNode* aExpression);
  // Appends a copy of a whole definition (its locale descriptor copied).
  void AddField(const TzdSqlFieldDefProxyRec& aFieldDef);
  // Inserts at aIndex (0 .. Count, else EzdListError); aLocaleDesc is taken
  // over (also when the definition is refused).
  void InsertField(int32_t aIndex, const std::u16string& aName, const std::u16string& aDescription,
                   TzdFieldType aType, int32_t aUnit, int32_t aDec, int32_t aIncStart, int32_t aIncStep,
                   bool aRequired, TzdSqlDefaultType aDefaultType, const TzdVariant& aDefaultValue, bool aHidden,
                   TzdLocaleDescriptor* aLocaleDesc, bool aAggregate, TzdSqlExprNode* aExpression);
  // The same with fdAggregate false.
  void InsertField(int32_t aIndex, const std::u16string& aName, const std::u16string& aDescription,
                   TzdFieldType aType, int32_t aUnit, int32_t aDec, int32_t aIncStart, int32_t aIncStep,
                   bool aRequired, TzdSqlDefaultType aDefaultType, const TzdVariant& aDefaultValue, bool aHidden,
                   TzdLocaleDescriptor* aLocaleDesc, TzdSqlExprNode* aExpression);

  // The units a definition keeps of aUnit: a text of no size gets 255.
  static int32_t UnitsOf(TzdFieldType aType, int32_t aUnit);

  // EzdListError outside 0 .. Count - 1.
  TzdSqlFieldDefProxyRec* GetField(int32_t aIndex) const;
  int32_t Count() const { return int32_t(FieldList.size()); }
  // Letter case ignored.
  bool FieldExists(std::u16string_view aFieldName) const;
  // EzdInternalSQLException "Column not found:"%s"" for an unknown name.
  void SetRequired(std::u16string_view aFieldName);
  // Widens the column types of this list position by position against
  // aOther (which has at least as many columns); the first pair the
  // tables refuse raises "Union/except/intersect error: ...", earlier
  // positions staying coerced.
  void CoerceTypes(const TzdSqlFieldDefList& aOther);

 private:
  // Inserts aRecord; on a duplicate name nothing changes.
  void InsertRecord(int32_t aIndex, std::unique_ptr<TzdSqlFieldDefProxyRec> aRecord);

  std::vector<std::unique_ptr<TzdSqlFieldDefProxyRec>> FieldList;
  // Name -> TzdSqlFieldDefProxyRec (not owned); duplicates refused.
  TzdFastStringListIC FieldNames;
};

// ---------------------------------------------------------------------------
// Index segments

// The key-field descriptor an index segment needs.
enum TzdSqlKeyFieldDescriptorType : uint8_t { kfdtPlain, kfdtSimpleText, kfdtExtendedText };

class TzdIndexFieldDef {
 public:
  TzdIndexFieldDef(int32_t aFieldIndex, bool aDescending, bool aIgnoreCase, bool aIgnoreKanaType,
                   bool aIgnoreNonSpace, bool aIgnoreSymbols, bool aIgnoreWidth, uint32_t aLocale,
                   bool aUseStringSort, TzdNullBehaviour aNullBehaviour);
  // The four ignore options and string sort from string-compare flags
  // (kzdNormIgnoreKanaType, kzdNormIgnoreNonSpace, kzdNormIgnoreSymbols,
  // kzdNormIgnoreWidth, kzdSortStringSort).
  TzdIndexFieldDef(int32_t aFieldIndex, bool aDescending, bool aIgnoreCase, uint32_t aFlags, uint32_t aLocale,
                   TzdNullBehaviour aNullBehaviour);

  // Extended text for a locale other than 0 and 2048 or any of the four
  // ignore options or string sort; else simple text when ignoring case;
  // else plain.
  TzdSqlKeyFieldDescriptorType DescriptorTypeNeeded() const;

  int32_t ifdFieldIndex = 0;
  bool ifdDescending = false;
  bool ifdIgnoreCase = false;
  bool ifdIgnoreKanaType = false;
  bool ifdIgnoreNonSpace = false;
  bool ifdIgnoreSymbols = false;
  bool ifdIgnoreWidth = false;
  uint32_t ifdLocale = 0;
  bool ifdUseStringSort = false;
  TzdNullBehaviour ifdNullBehaviour = nbTop;
};
