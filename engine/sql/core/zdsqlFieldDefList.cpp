// Column and index-segment definitions. What the list keeps true is stated
// at the head of zdsqlFieldDefList.h.
#include "engine/sql/core/zdsqlFieldDefList.h"

#include <algorithm>
#include <atomic>

#include "engine/base/zdllException.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllUtils.h"

namespace {

// Keeps column definitions by position and by name, merges their types for set operations, and
// works out the descriptor kind of an index segment. The AddField forms that take single values go
// through InsertField, which checks and fills a record; the form that takes a record copies it.
// Both routes end in InsertRecord, which enters the record in FieldNames and FieldList together.
// FieldList owns the records and FieldNames only points at them, so the two must change together.
// CoerceTypes rewrites the records in place and depends on tables installed beforehand through
// gTypeUnionTables.
std::atomic<const TzdSqlTypeUnionTables*> gTypeUnionTables{nullptr};

// Asked about the result type of a union. For types not named here CoerceTypes leaves the left
// side's units as they were, even if the type itself changed.
bool TakesLargerUnits(TzdFieldType aType) {
  return zdIsStringType(aType) || aType == zdtByteArray || aType == zdtBCD || aType == zdtFmtBCD;
}

}  // namespace

// Only the pointer is kept, so the tables must stay alive until another pointer, or null, is
// installed.
void zdSqlSetTypeUnionTables(const TzdSqlTypeUnionTables* aTables) {
  gTypeUnionTables.store(aTables, std::memory_order_release);
}

const TzdSqlTypeUnionTables* zdSqlGetTypeUnionTables() { return gTypeUnionTables.load(std::memory_order_acquire); }

TzdLocaleDescriptor* zdSqlCopyLocaleDesc(const TzdLocaleDescriptor* aSource) {
  if (aSource == nullptr) return nullptr;
  // The item is created through the source's own class info, so a descriptor of a derived class is
  // copied as that class and not as the base.
  const auto& info = static_cast<const TzdDictionaryItemClassInfo&>(aSource->GetClassInfo());
  TzdItemPtr<TzdLocaleDescriptor> copy(static_cast<TzdLocaleDescriptor*>(info.CreateItem(nullptr)));
  copy->Assign(aSource);
  // Until here the smart pointer frees the copy if Assign raises; from here on the caller owns it.
  return copy.release();
}

// ---------------------------------------------------------------------------
// The field definition list

TzdSqlFieldDefList::TzdSqlFieldDefList() : FieldNames(TzdFastStringListIC::CreateSorted(TzdDuplicates::dupError)) {}

// FieldNames is declared after FieldList and is therefore destroyed first, while the records it
// points at still exist.
TzdSqlFieldDefList::~TzdSqlFieldDefList() = default;

void TzdSqlFieldDefList::InsertRecord(int32_t aIndex, std::unique_ptr<TzdSqlFieldDefProxyRec> aRecord) {
  // An index equal to Count() is allowed and appends: with 3 columns, 0 to 3 pass and 4 raises.
  // The test comes first, so a bad index leaves both lists untouched.
  if (aIndex < 0 || aIndex > Count()) throw EzdListError(u"List index out of bounds (" + zdIntToStr(aIndex) + u")");
  // This has to precede the insert below: a duplicate name raises here, while aRecord still owns
  // the record and FieldList is unchanged. It also needs aRecord before the move empties it.
  FieldNames.AddObject(aRecord->fdName, aRecord.get());
  FieldList.insert(FieldList.begin() + aIndex, std::move(aRecord));
}

int32_t TzdSqlFieldDefList::UnitsOf(TzdFieldType aType, int32_t aUnit) {
  // A string of 0 units becomes 255, one of 40 stays 40, and an integer column of 0 units stays 0.
  return zdIsStringType(aType) && aUnit == 0 ? 255 : aUnit;
}

void TzdSqlFieldDefList::InsertField(int32_t aIndex, const std::u16string& aName, const std::u16string& aDescription,
                                     TzdFieldType aType, int32_t aUnit, int32_t aDec, int32_t aIncStart,
                                     int32_t aIncStep, bool aRequired, TzdSqlDefaultType aDefaultType,
                                     const TzdVariant& aDefaultValue, bool aHidden, TzdLocaleDescriptor* aLocaleDesc,
                                     bool aAggregate, TzdSqlExprNode* aExpression) {
  auto record = std::make_unique<TzdSqlFieldDefProxyRec>();
  // Taken over before the checks below, so that a refused definition frees the descriptor together
  // with the record.
  record->fdLocaleDesc.reset(aLocaleDesc);
  if (aType == zdtAutoInc && !(aIncStart == 1 && aIncStep == 1)) {
    if (aIncStart == 0) throw EzdRuntimeError(u"AutoInc start needs to be larger than 0");
    if (aIncStep == 0) throw EzdRuntimeError(u"AutoInc step needs to be larger than 0");
  }
  record->fdName = aName;
  record->fdDescription = aDescription;
  record->fdType = aType;
  record->fdUnits = UnitsOf(aType, aUnit);
  record->fdDecimals = aDec;
  record->fdIncStart = aIncStart;
  record->fdIncStep = aIncStep;
  record->fdRequired = aRequired;
  record->fdDefaultType = aDefaultType;
  record->fdDefaultValue = aDefaultValue;
  record->fdInternalField = aHidden;
  record->fdAggregate = aAggregate;
  record->fdExpression = aExpression;
  InsertRecord(aIndex, std::move(record));
}

void TzdSqlFieldDefList::InsertField(int32_t aIndex, const std::u16string& aName, const std::u16string& aDescription,
                                     TzdFieldType aType, int32_t aUnit, int32_t aDec, int32_t aIncStart,
                                     int32_t aIncStep, bool aRequired, TzdSqlDefaultType aDefaultType,
                                     const TzdVariant& aDefaultValue, bool aHidden, TzdLocaleDescriptor* aLocaleDesc,
                                     TzdSqlExprNode* aExpression) {
  InsertField(aIndex, aName, aDescription, aType, aUnit, aDec, aIncStart, aIncStep, aRequired, aDefaultType,
              aDefaultValue, aHidden, aLocaleDesc, false, aExpression);
}

void TzdSqlFieldDefList::AddField(const std::u16string& aName, const std::u16string& aDescription, TzdFieldType aType,
                                  int32_t aUnit, int32_t aDec, int32_t aIncStart, int32_t aIncStep, bool aRequired,
                                  TzdSqlDefaultType aDefaultType, const TzdVariant& aDefaultValue, bool aHidden,
                                  TzdLocaleDescriptor* aLocaleDesc, bool aAggregate, TzdSqlExprNode* aExpression) {
  InsertField(Count(), aName, aDescription, aType, aUnit, aDec, aIncStart, aIncStep, aRequired, aDefaultType,
              aDefaultValue, aHidden, aLocaleDesc, aAggregate, aExpression);
}

void TzdSqlFieldDefList::AddField(const std::u16string& aName, const std::u16string& aDescription, TzdFieldType aType,
                                  int32_t aUnit, int32_t aDec, int32_t aIncStart, int32_t aIncStep, bool aRequired,
                                  TzdSqlDefaultType aDefaultType, const TzdVariant& aDefaultValue, bool aHidden,
                                  const TzdLocaleDescriptor* aLocaleDesc, TzdSqlExprNode* aExpression) {
  // The number of arguments selects this form, not the constness of aLocaleDesc, so a non-const
  // descriptor is copied here as well. The copy goes straight to InsertField, which owns it from
  // then on.
  InsertField(Count(), aName, aDescription, aType, aUnit, aDec, aIncStart, aIncStep, aRequired, aDefaultType,
              aDefaultValue, aHidden, zdSqlCopyLocaleDesc(aLocaleDesc), false, aExpression);
}

void TzdSqlFieldDefList::AddField(const TzdSqlFieldDefProxyRec& aFieldDef) {
  // The fields are copied one by one, so a field added to the record type must be added here too.
  // InsertField is bypassed: units and counter values are taken as they stand, and aFieldDef
  // should already hold normalised ones.
  auto record = std::make_unique<TzdSqlFieldDefProxyRec>();
  record->fdName = aFieldDef.fdName;
  record->fdDescription = aFieldDef.fdDescription;
  record->fdType = aFieldDef.fdType;
  record->fdUnits = aFieldDef.fdUnits;
  record->fdDecimals = aFieldDef.fdDecimals;
  record->fdIncStart = aFieldDef.fdIncStart;
  record->fdIncStep = aFieldDef.fdIncStep;
  record->fdRequired = aFieldDef.fdRequired;
  record->fdDefaultType = aFieldDef.fdDefaultType;
  record->fdDefaultValue = aFieldDef.fdDefaultValue;
  record->fdInternalField = aFieldDef.fdInternalField;
  record->fdLocaleDesc.reset(zdSqlCopyLocaleDesc(aFieldDef.fdLocaleDesc.get()));
  record->fdAggregate = aFieldDef.fdAggregate;
  // Unlike the locale descriptor, the expression node is shared with the source definition, so it
  // has to outlive both lists.
  record->fdExpression = aFieldDef.fdExpression;
  InsertRecord(Count(), std::move(record));
}

TzdSqlFieldDefProxyRec* TzdSqlFieldDefList::GetField(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) throw EzdListError(u"List index out of bounds (" + zdIntToStr(aIndex) + u")");
  // The list stays the owner. Later inserts move the owning pointers within the vector but not the
  // records, so the answer remains valid while the list lives.
  return FieldList[size_t(aIndex)].get();
}

bool TzdSqlFieldDefList::FieldExists(std::u16string_view aFieldName) const {
  int index = 0;
  return FieldNames.Find(aFieldName, index);
}

void TzdSqlFieldDefList::SetRequired(std::u16string_view aFieldName) {
  int index = 0;
  if (!FieldNames.Find(aFieldName, index)) {
    throw EzdInternalSQLException(u"Column not found:\"%s\"", {std::u16string(aFieldName)});
  }
  // The index found is a position in the sorted names, not a column number, so the record must
  // come from FieldNames. With columns B, A the name A is at 0 here but at 1 in FieldList.
  static_cast<TzdSqlFieldDefProxyRec*>(FieldNames.GetObject(index))->fdRequired = true;
}

void TzdSqlFieldDefList::CoerceTypes(const TzdSqlFieldDefList& aOther) {
  const TzdSqlTypeUnionTables* tables = zdSqlGetTypeUnionTables();
  if (tables == nullptr || tables->Allowed == nullptr || tables->Result == nullptr) {
    throw EzdInternalSQLException(12289, u"%s is not supported by %s", {u"CoerceTypes", ClassName()});
  }
  // The columns are paired by position below, so aOther must not be shorter; extra columns of it
  // are ignored.
  zdAssert(aOther.Count() >= Count(), u"zdsqlFieldDefList");
  for (int32_t i = 0; i < Count(); ++i) {
    TzdSqlFieldDefProxyRec& mine = *FieldList[size_t(i)];
    const TzdSqlFieldDefProxyRec& other = *aOther.FieldList[size_t(i)];
    const TzdFieldType a = mine.fdType;
    const TzdFieldType b = other.fdType;
    // This list is the row, that is the left side. The tables are not symmetric, so swapping the
    // arguments could change both the verdict and the result type.
    if (!tables->Allowed(a, b)) {
      throw EzdInternalSQLException(
          u"Union/except/intersect error: Types %s and %s are not compatible. Fields %s / %s",
          {zdFieldTypeNames(a).SqlName, zdFieldTypeNames(b).SqlName, mine.fdName, other.fdName});
    }
    const TzdFieldType result = tables->Result(a, b);
    mine.fdType = result;
    // The result type decides, not the two inputs: when it is a string, units of 20 and 50 give
    // 50.
    if (TakesLargerUnits(result)) mine.fdUnits = std::max(mine.fdUnits, other.fdUnits);
    if (!zdIsTextType(result)) {
      mine.fdDecimals = std::max(mine.fdDecimals, other.fdDecimals);
    } else {
      // For text, 0 on either side wins: 0 and 30 give 0, while 10 and 30 give 30. Other types
      // simply take the larger, so 0 and 4 give 4.
      mine.fdDecimals = mine.fdDecimals != 0 && other.fdDecimals != 0 ? std::max(mine.fdDecimals, other.fdDecimals) : 0;
    }
  }
}

// ---------------------------------------------------------------------------
// Index segments

TzdIndexFieldDef::TzdIndexFieldDef(int32_t aFieldIndex, bool aDescending, bool aIgnoreCase, bool aIgnoreKanaType,
                                   bool aIgnoreNonSpace, bool aIgnoreSymbols, bool aIgnoreWidth, uint32_t aLocale,
                                   bool aUseStringSort, TzdNullBehaviour aNullBehaviour)
    : ifdFieldIndex(aFieldIndex),
      ifdDescending(aDescending),
      ifdIgnoreCase(aIgnoreCase),
      ifdIgnoreKanaType(aIgnoreKanaType),
      ifdIgnoreNonSpace(aIgnoreNonSpace),
      ifdIgnoreSymbols(aIgnoreSymbols),
      ifdIgnoreWidth(aIgnoreWidth),
      ifdLocale(aLocale),
      ifdUseStringSort(aUseStringSort),
      ifdNullBehaviour(aNullBehaviour) {}

// Each option is tested by its own bit and other bits are ignored. Ignoring case comes from
// aIgnoreCase alone, never from aFlags.
TzdIndexFieldDef::TzdIndexFieldDef(int32_t aFieldIndex, bool aDescending, bool aIgnoreCase, uint32_t aFlags,
                                   uint32_t aLocale, TzdNullBehaviour aNullBehaviour)
    : TzdIndexFieldDef(aFieldIndex, aDescending, aIgnoreCase, (aFlags & kzdNormIgnoreKanaType) != 0,
                       (aFlags & kzdNormIgnoreNonSpace) != 0, (aFlags & kzdNormIgnoreSymbols) != 0,
                       (aFlags & kzdNormIgnoreWidth) != 0, aLocale, (aFlags & kzdSortStringSort) != 0,
                       aNullBehaviour) {}

TzdSqlKeyFieldDescriptorType TzdIndexFieldDef::DescriptorTypeNeeded() const {
  // Tested first because these options outrank ignoring case: locale 1031 with ifdIgnoreCase needs
  // extended text, while locale 2048 with ifdIgnoreCase needs only simple text. Sort direction and
  // null behaviour play no part.
  if ((ifdLocale != 0 && ifdLocale != 2048) || ifdIgnoreKanaType || ifdIgnoreNonSpace || ifdIgnoreSymbols ||
      ifdIgnoreWidth || ifdUseStringSort)
    return kfdtExtendedText;
  return ifdIgnoreCase ? kfdtSimpleText : kfdtPlain;
}
