/*
 * Builds the engines that judge a record before it is written and runs them in a fixed order. A
 * handler asks the class registry for a list engine per level, and each list engine asks a second
 * registry for one rule engine per descriptor that applies on the requested side. At run time
 * control goes from handler to list to rule, and the first rule that fails leaves by exception, so
 * later rules do not run. Rules and lists hold plain pointers to descriptors and the cursor, which
 * must outlive them. The unit's startup has to run before a handler is built, because engine
 * classes are found by registered name.
 */
#include "engine/server/rules/zdsdValidationEngine.h"

#include <algorithm>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdVariantConverter.h"
#include "engine/server/zdsrSqlEngineBase.h"

namespace {

// Two separate registries, one for rule-list classes and one for rule classes. The GetList methods
// hand out the address of the pointer, and shutdown deletes the lists and sets them back to nil.
TzdStringList* gValidationsEngines = nullptr;
TzdStringList* gValidationEngines = nullptr;

// Name of the implicit not-NULL rule. It has no descriptor to take a name from, so this text is
// what appears in its failure message.
constexpr char16_t kRequiredRule[] = u"$required";

// Looks up the list engine by the class name stored with the descriptor. Both the record level and
// the field level go through here, so a name that is not registered raises while the handler is
// being built.
const TzdValidationsEngineClassInfo& ListEngineClass(const TzdFieldValidationsDescriptor& aList) {
  return zdFindEngineClassFor<TzdValidationsEngineClassInfo, EzdBaseValidationsEngineException>(
      TzdBaseValidationsEngine::ClassInfo(), aList.ClassName(), u"Validations");
}

// The field a rule list belongs to (nil at the record level).
TzdFieldDescriptor* FieldOf(const TzdBaseValidationsEngine* aParent, int32_t* aIndex = nullptr) {
  // Rule constructors call this while their parent list is still being constructed. The cast
  // succeeds because the rules are made in the body of the TzdFieldValidationsEngine constructor,
  // where the object already has that type and its index is set. Made from the base constructor,
  // the same call would yield nil.
  const auto* field = dynamic_cast<const TzdFieldValidationsEngine*>(aParent);
  if (field == nullptr) return nullptr;
  if (aIndex != nullptr) *aIndex = field->GetFieldIndex();
  return field->GetFieldsDescriptor()->GetFieldDescriptor(field->GetFieldIndex());
}

// The key field engine of a min/max or no-change rule.
template <class E>
TzdCompositeKeyFieldEngine* KeyFieldEngine(TzdKeyFieldDescriptor* aKeyField, const std::u16string& aRule) {
  // E is the calling rule's own exception class, so a faulty definition is reported under the same
  // type as a failed check. The caller owns the engine returned below and frees it in its
  // destructor.
  if (aKeyField == nullptr) throw E(10004, u"The validation \"%s\" has no key field", {aRule});
  return TzdCompositeKeyFieldEngine::CreateEngine(aKeyField);
}

// Turns the general descriptor into the type the rule needs. A nil descriptor ends in the
// invalid-cast error too, since dynamic_cast of nil gives nil; the reference returned therefore
// always points at a real descriptor.
template <class T>
T& RuleAs(TzdBaseFieldValidationDescriptor* aDescriptor) {
  auto* rule = dynamic_cast<T*>(aDescriptor);
  if (rule == nullptr) zdRaiseInvalidCast();
  return *rule;
}

// Tests the type's bit in a mask of BLOB types, so a further BLOB type only has to be added to the
// mask.
bool IsBlobType(TzdFieldType aType) { return (kzdBlobFieldTypes & zdFieldTypeBit(aType)) != 0; }

}  // namespace

// ---------------------------------------------------------------------------
// Rule lists

TzdStringList** TzdBaseValidationsEngine::GetList() { return &gValidationsEngines; }

// Frees the rules from last to first. Each pointer leaves the vector before its object is freed,
// so the list never holds a dangling entry.
TzdBaseValidationsEngine::~TzdBaseValidationsEngine() {
  while (!veEngines.empty()) {
    TzdBaseValidationEngine* rule = veEngines.back();
    veEngines.pop_back();
    zdFree(rule);
  }
}

// Takes ownership from the moment of the call: if the vector cannot grow, the rule is freed here
// before the exception goes on. Callers must not free it themselves.
void TzdBaseValidationsEngine::AddRule(TzdBaseValidationEngine* aEngine) {
  try {
    veEngines.push_back(aEngine);
  } catch (...) {
    zdFree(aEngine);
    throw;
  }
}

void TzdBaseValidationsEngine::AddRules(TzdFieldValidationsDescriptor* aList, TzdApplyAt aApplyAt,
                                        TzdAbstractCursor* aCursor) {
  // A field that is only marked required has no list, so nil is an ordinary case and adds nothing.
  if (aList == nullptr) return;
  for (int32_t i = 0; i < aList->GetValidationCount(); ++i) {
    // Nil means that the rule belongs to the other side and is skipped. The order of the
    // descriptors is kept and decides which failure is reported first.
    if (TzdBaseValidationEngine* rule =
            TzdBaseValidationEngine::CreateFor(this, aList->GetValidationDescriptor(i), aApplyAt, aCursor)) {
      AddRule(rule);
    }
  }
}

TzdFieldsValidationsEngine::TzdFieldsValidationsEngine(TzdFieldsDescriptor* aFieldsDescriptor, int32_t,
                                                       TzdApplyAt aApplyAt, TzdAbstractCursor* aCursor)
    : TzdBaseValidationsEngine(aFieldsDescriptor) {
  AddRules(aFieldsDescriptor->GetValidations(), aApplyAt, aCursor);
  // The table's list takes table rules only.
  for (TzdBaseValidationEngine* rule : veEngines) {
    // This check is what makes the static_cast in ValidateRecord valid. If it raises, the base
    // part is already complete, so its destructor frees the rules added so far.
    if (dynamic_cast<TzdBaseFieldsValidationEngine*>(rule) == nullptr) zdRaiseInvalidCast();
  }
}

void TzdFieldsValidationsEngine::ValidateRecord(const void* aOldRecord, const void* aNewRecord) {
  for (TzdBaseValidationEngine* rule : veEngines) {
    // A table rule gets only the two records, with no single field picked out.
    static_cast<TzdBaseFieldsValidationEngine*>(rule)->ValidateRecord(aOldRecord, aNewRecord);
  }
}

TzdFieldValidationsEngine::TzdFieldValidationsEngine(TzdFieldsDescriptor* aFieldsDescriptor, int32_t aFieldIndex,
                                                     TzdApplyAt aApplyAt, TzdAbstractCursor* aCursor)
    : TzdBaseValidationsEngine(aFieldsDescriptor),
      veFieldDescriptor(aFieldsDescriptor->GetFieldDescriptor(aFieldIndex)),
      veFieldIndex(aFieldIndex) {
  // The implicit rule goes in before the declared ones, so a NULL in a required field is reported
  // as 9732 and not as the failure of, say, a CHECK on the same field.
  if (veFieldDescriptor->GetRequired() && aApplyAt == aaServer) {
    AddRule(zdCreate<TzdNotNullValidationEngine>(this, aCursor, nullptr));
  }
  AddRules(veFieldDescriptor->GetValidations(), aApplyAt, aCursor);
}

void TzdFieldValidationsEngine::ValidateRecord(const void* aOldRecord, const void* aNewRecord) {
  const TzdFieldsDescriptor* fields = GetFieldsDescriptor();
  // The two field pointers are worked out once and shared by the rules of the list. The records go
  // along as well, because a CHECK may refer to other columns.
  const void* oldField = fields->GetRecordFieldForFilter(veFieldIndex, aOldRecord);
  const void* newField = fields->GetRecordFieldForFilter(veFieldIndex, aNewRecord);
  for (TzdBaseValidationEngine* rule : veEngines) {
    static_cast<TzdBaseFieldValidationEngine*>(rule)->ValidateField(oldField, aOldRecord, newField, aNewRecord);
  }
}

// ---------------------------------------------------------------------------
// Rules

TzdStringList** TzdBaseValidationEngine::GetList() { return &gValidationEngines; }

// The descriptor's name wins; aName counts only when there is no descriptor. The pointers are
// kept, not owned.
TzdBaseValidationEngine::TzdBaseValidationEngine(TzdBaseValidationsEngine* aParent, TzdAbstractCursor* aCursor,
                                                 TzdBaseFieldValidationDescriptor* aDescriptor, std::u16string aName)
    : bveParent(aParent),
      bveDescriptor(aDescriptor),
      bveName(aDescriptor != nullptr ? aDescriptor->GetName() : std::move(aName)),
      bveCursor(aCursor) {}

TzdBaseValidationEngine* TzdBaseValidationEngine::CreateFor(TzdBaseValidationsEngine* aParent,
                                                            TzdBaseFieldValidationDescriptor* aDescriptor,
                                                            TzdApplyAt aApplyAt, TzdAbstractCursor* aCursor) {
  if (aDescriptor == nullptr) throw EzdBaseValidationEngineException(9986);
  // GetApplyAt is a set of sides, tested here for the one requested. The test precedes the class
  // lookup, so a rule meant only for the other side is skipped even if its engine class is not
  // registered here.
  if ((aDescriptor->GetApplyAt() & zdApplyAtSet(aApplyAt)) == 0) return nullptr;
  return zdFindEngineClassFor<TzdValidationEngineClassInfo, EzdBaseValidationEngineException>(
             ClassInfo(), aDescriptor->ClassName(), u"Validation")
      .Create(aParent, aCursor, aDescriptor);
}

void TzdBaseValidationEngine::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdBaseRegisterableEngine::FillExceptionData(aContainer, aFlag);
  aContainer.AddString(u"Name", bveName);
}

TzdBaseFieldValidationEngine::TzdBaseFieldValidationEngine(TzdBaseValidationsEngine* aParent,
                                                           TzdAbstractCursor* aCursor,
                                                           TzdBaseFieldValidationDescriptor* aDescriptor,
                                                           std::u16string aName)
    : TzdBaseValidationEngine(aParent, aCursor, aDescriptor, std::move(aName)) {
  // At the record level the name stays empty, and RaiseFailure uses that to choose its wording.
  if (const TzdFieldDescriptor* field = FieldOf(aParent)) bfvFieldName = field->GetName();
}

// The marker stands in the message for the standard text of the error code; a rule with its own
// wording overrides this method.
std::u16string TzdBaseFieldValidationEngine::FailureReason() const { return kzdOrgMarker; }

// Assembles the prefix and the reason, then lets the virtual ThrowFailure pick the exception type.
// For "$required" on a field Name the text begins: Field validation "$required" for field "Name"
// failed.
void TzdBaseFieldValidationEngine::RaiseFailure(int64_t aErrorCode) const {
  std::u16string message =
      bfvFieldName.empty()
          ? zdFormatMessage(u"Fields validation \"%s\" failed: ", {GetName()})
          : zdFormatMessage(u"Field validation \"%s\" for field \"%s\" failed: ", {GetName(), bfvFieldName});
  message += FailureReason();
  ThrowFailure(aErrorCode, message);
  // Reached only if an override of ThrowFailure returned. It keeps the promise that this method
  // does not return, on which the callers rely.
  throw EzdBaseValidationEngineException(aErrorCode, std::u16string_view(message));
}

// --- min/max ------------------------------------------------------------------

TzdMinMaxValidationEngine::TzdMinMaxValidationEngine(TzdBaseValidationsEngine* aParent, TzdAbstractCursor* aCursor,
                                                     TzdBaseFieldValidationDescriptor* aDescriptor)
    : TzdBaseFieldValidationEngine(aParent, aCursor, aDescriptor),
      mmveMinMaxDescriptor(&RuleAs<TzdMinMaxValidationDescriptor>(aDescriptor)) {
  const TzdFieldDescriptor* field = FieldOf(aParent);
  // A min/max rule compares one field's value, so it is refused in the table's own list.
  if (field == nullptr) throw EzdMinMaxValidationEngineException(10004, u"\"%s\" is a field validation", {GetName()});
  mmveKeyFieldEngine =
      KeyFieldEngine<EzdMinMaxValidationEngineException>(mmveMinMaxDescriptor->GetKeyField(), GetName());
  // The bounds as whole field images, so that no comparison reads past one.
  const auto image = [length = static_cast<size_t>(field->GetLength())](std::vector<uint8_t> aBound) {
    // An absent bound stays empty and means no limit on that side. Any other is brought to the
    // field's length: for a field of 8 bytes, a bound of 4 gets four zero bytes appended and one
    // of 10 loses its last two.
    if (!aBound.empty()) aBound.resize(length, 0);
    return aBound;
  };
  mmveMin = image(mmveMinMaxDescriptor->GetMin());
  mmveMax = image(mmveMinMaxDescriptor->GetMax());
}

// Only the key field engine is owned; the descriptor belongs to the dictionary.
TzdMinMaxValidationEngine::~TzdMinMaxValidationEngine() { zdFree(mmveKeyFieldEngine); }

void TzdMinMaxValidationEngine::ValidateField(const void*, const void*, const void* aNewField, const void*) {
  if (aNewField == nullptr) return;
  // The key field engine compares by the field's type, not byte by byte here. With bounds 1 and
  // 10, a value of 0 raises 9730, 11 raises 9731, and 1 and 10 themselves pass.
  if (!mmveMin.empty() && mmveKeyFieldEngine->CompareFieldDirect(aNewField, mmveMin.data()) < 0) RaiseFailure(9730);
  if (!mmveMax.empty() && mmveKeyFieldEngine->CompareFieldDirect(aNewField, mmveMax.data()) > 0) RaiseFailure(9731);
}

void TzdMinMaxValidationEngine::ThrowFailure(int64_t aErrorCode, const std::u16string& aMessage) const {
  throw EzdMinMaxValidationEngineException(aErrorCode, std::u16string_view(aMessage));
}

// --- no change ----------------------------------------------------------------

TzdNoChangeValidationEngine::TzdNoChangeValidationEngine(TzdBaseValidationsEngine* aParent, TzdAbstractCursor* aCursor,
                                                         TzdBaseFieldValidationDescriptor* aDescriptor)
    : TzdBaseFieldValidationEngine(aParent, aCursor, aDescriptor),
      ncveNoChangeDescriptor(&RuleAs<TzdNoChangeValidationDescriptor>(aDescriptor)) {
  ncveKeyFieldEngine =
      KeyFieldEngine<EzdNoChangeValidationEngineException>(ncveNoChangeDescriptor->GetKeyField(), GetName());
}

TzdNoChangeValidationEngine::~TzdNoChangeValidationEngine() { zdFree(ncveKeyFieldEngine); }

void TzdNoChangeValidationEngine::ValidateField(const void* aOldField, const void* aOldRecord, const void* aNewField,
                                                const void* aNewRecord) {
  // Passes on insert, where there is no old record, and when the old value is NULL, so an empty
  // field may be filled in once.
  if (aOldRecord == nullptr || aNewRecord == nullptr || aOldField == nullptr) return;
  // The nil test must come first, as the comparison needs two real fields. By now the old value is
  // known not to be NULL, so a new NULL is a change.
  if (aNewField == nullptr || ncveKeyFieldEngine->CompareFieldDirect(aOldField, aNewField) != 0) RaiseFailure(10502);
}

void TzdNoChangeValidationEngine::ThrowFailure(int64_t aErrorCode, const std::u16string& aMessage) const {
  throw EzdNoChangeValidationEngineException(aErrorCode, std::u16string_view(aMessage));
}

// --- not NULL -----------------------------------------------------------------

TzdNotNullValidationEngine::TzdNotNullValidationEngine(TzdBaseValidationsEngine* aParent, TzdAbstractCursor* aCursor,
                                                       TzdBaseFieldValidationDescriptor* aDescriptor)
    : TzdBaseFieldValidationEngine(aParent, aCursor, aDescriptor, kRequiredRule) {}

void TzdNotNullValidationEngine::ValidateField(const void*, const void*, const void* aNewField, const void*) {
  // Looks at the new value alone, so insert and modify are treated alike, and a modify fails even
  // when the old value was NULL already.
  if (aNewField == nullptr) RaiseFailure(9732);
}

void TzdNotNullValidationEngine::ThrowFailure(int64_t aErrorCode, const std::u16string& aMessage) const {
  throw EzdNotNullValidationEngineException(aErrorCode, std::u16string_view(aMessage));
}

// --- SQL CHECK ----------------------------------------------------------------

TzdSqlCheckValidationEngine::TzdSqlCheckValidationEngine(TzdBaseValidationsEngine* aParent, TzdAbstractCursor* aCursor,
                                                         TzdBaseFieldValidationDescriptor* aDescriptor)
    : TzdBaseFieldsValidationEngine(aParent, aCursor, aDescriptor),
      scveSqlCheckDescriptor(&RuleAs<TzdSqlCheckValidationDescriptor>(aDescriptor)) {
  // Without an SQL engine the rule fails when it is run, not when the
  // table opens.
  if (TzdSqlCheckStatementFactory factory = zdSqlCheckStatementClass()) {
    // FieldOf gives nil for a table rule, which tells the statement that there is no validated
    // field and so no NEW or OLD. The statement is owned by this rule.
    scveSqlCheckStatement =
        factory(aParent->GetFieldsDescriptor(), FieldOf(aParent), aCursor, scveSqlCheckDescriptor->GetConstraint());
  }
}

TzdSqlCheckValidationEngine::~TzdSqlCheckValidationEngine() { zdFree(scveSqlCheckStatement); }

void TzdSqlCheckValidationEngine::ValidateField(const void* aOldField, const void* aOldRecord, const void* aNewField,
                                                const void* aNewRecord) {
  if (scveSqlCheckStatement == nullptr) {
    throw EzdSqlCheckValidationEngineException(12289, u"Evaluation of CHECK constraint requires an SQL engine");
  }
  // False covers both a condition that does not hold and one whose evaluation raised, so both end
  // as 9751.
  if (!scveSqlCheckStatement->ValidateField(aOldField, aOldRecord, aNewField, aNewRecord)) RaiseFailure(9751);
}

void TzdSqlCheckValidationEngine::ValidateRecord(const void* aOldRecord, const void* aNewRecord) {
  // At the record level there is no single field, so both field pointers are nil and the condition
  // reads its columns from the records.
  ValidateField(nullptr, aOldRecord, nullptr, aNewRecord);
}

std::u16string TzdSqlCheckValidationEngine::FailureReason() const {
  const std::u16string& own = scveSqlCheckDescriptor->GetErrorMessage();
  // The constraint's own text is free text, so markers in it are neutralized; the standard marker
  // from the base must go through unchanged.
  return own.empty() ? TzdBaseFieldsValidationEngine::FailureReason() : zdNeutralizeMarkers(own);
}

void TzdSqlCheckValidationEngine::ThrowFailure(int64_t aErrorCode, const std::u16string& aMessage) const {
  throw EzdSqlCheckValidationEngineException(aErrorCode, std::u16string_view(aMessage));
}

// ---------------------------------------------------------------------------
// TzdBaseSqlCheckStatement

TzdBaseSqlCheckStatement::TzdBaseSqlCheckStatement(TzdFieldsDescriptor* aFieldsDescriptor,
                                                   TzdFieldDescriptor* aFieldDescriptor, TzdAbstractCursor* aCursor,
                                                   const std::u16string& aSqlText)
    : bscsFieldsDescriptor(aFieldsDescriptor),
      bscsFieldDescriptor(aFieldDescriptor),
      bscsCursor(aCursor),
      bscsSqlText(aSqlText) {
  // The field's layout is copied once, so that reading NEW or OLD needs no descriptor call per
  // record. Without a field the defaults remain, with index -1.
  if (aFieldDescriptor != nullptr) {
    bscsFieldIndex = aFieldDescriptor->GetNumber();
    bscsFieldSize = aFieldDescriptor->GetLength();
    bscsFieldType = aFieldDescriptor->GetFieldType();
    bscsFieldCodepage = static_cast<uint16_t>(aFieldDescriptor->GetUsedStorageCodePage());
    bscsFieldUnits = aFieldDescriptor->GetUnits();
    bscsFieldDecPl = aFieldDescriptor->GetDecPl();
  }
}

bool TzdBaseSqlCheckStatement::ValidateField(const void* aOldField, const void* aOldRecord, const void* aNewField,
                                             const void* aNewRecord) {
  // The pointers are lent to ColumnValue for the length of one evaluation. Being members, they
  // allow one evaluation at a time per statement.
  bscsOldField = aOldField;
  bscsOldRecord = aOldRecord;
  bscsNewField = aNewField;
  bscsNewRecord = aNewRecord;
  bool result = false;
  try {
    result = Evaluate();
  } catch (...) {
    // A condition that cannot be evaluated does not hold.
    result = false;
  }
  // Reached after an exception too, since the handler above swallows it. The record buffers belong
  // to the caller and may change or go away after the return.
  bscsOldField = bscsOldRecord = bscsNewField = bscsNewRecord = nullptr;
  return result;
}

int32_t TzdBaseSqlCheckStatement::ResolveColumn(std::u16string_view aName) const {
  std::u16string name(aName);
  // Raises only the letters a to z; others reach the name lookup as written.
  for (char16_t& c : name) {
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
  }
  // At the field level NEW and OLD hide columns with those names. At the record level they are
  // looked up as ordinary field names.
  if (bscsFieldDescriptor != nullptr && (name == u"NEW" || name == u"OLD")) {
    if (IsBlobType(bscsFieldType) && !AllowBlobs()) return -1;
    return name == u"NEW" ? kNewField : kOldField;
  }
  // "old$price" becomes "OLD$PRICE" and is looked up as "PRICE". If that is field 3, the answer is
  // 65536 + 3 = 65539.
  const bool old = name.starts_with(u"OLD$");
  const int32_t field = bscsFieldsDescriptor->GetFieldFromName(old ? std::u16string_view(name).substr(4) : name);
  // A failed lookup has to leave before the offset is added, or -1 would turn into 65535, which is
  // the reference for NEW.
  if (field < 0) return field;
  if (IsBlobType(bscsFieldsDescriptor->GetFieldDescriptor(field)->GetFieldType()) && !AllowBlobs()) return -1;
  return old ? field + kOldRecord : field;
}

TzdVariant TzdBaseSqlCheckStatement::ColumnValue(int32_t aReference) {
  // The two special references are tested first because they lie inside the numeric ranges used
  // below: 131071 would otherwise be read as field 65535 of the old record.
  if (aReference == kNewField || aReference == kOldField) {
    const bool old = aReference == kOldField;
    const void* field = old ? bscsOldField : bscsNewField;
    if (field == nullptr) return TzdVariant::Null();
    // A BLOB's value is fetched through the subclass by field index and record; the field buffer
    // serves here only for the NULL test.
    if (IsBlobType(bscsFieldType)) return BlobValue(bscsFieldIndex, old ? bscsOldRecord : bscsNewRecord);
    TzdVariant value;
    zdFieldBufferToVariant(bscsFieldType, bscsFieldCodepage, bscsFieldUnits, value, bscsFieldSize, field,
                           bscsFieldDecPl);
    return value;
  }
  if (aReference < 0) return TzdVariant::Null();
  // References from 65536 up mean the old record: 65539 gives index 3 there, while plain 3 is the
  // same field in the new record.
  const bool old = aReference >= kOldRecord;
  const int32_t index = old ? aReference - kOldRecord : aReference;
  const void* record = old ? bscsOldRecord : bscsNewRecord;
  // On insert the old record is nil, so OLD$ columns read as NULL rather than fail.
  if (record == nullptr || index >= bscsFieldsDescriptor->GetFieldCount()) return TzdVariant::Null();
  const void* field = bscsFieldsDescriptor->GetRecordFieldForFilter(index, record);
  if (field == nullptr) return TzdVariant::Null();
  const TzdFieldDescriptor* descriptor = bscsFieldsDescriptor->GetFieldDescriptor(index);
  if (IsBlobType(descriptor->GetFieldType())) return BlobValue(index, record);
  return descriptor->fdGetBufferAsVariant(field);
}

// A subclass that allows BLOB fields should override BlobValue as well, otherwise they resolve but
// read as NULL.
bool TzdBaseSqlCheckStatement::AllowBlobs() const { return false; }

TzdVariant TzdBaseSqlCheckStatement::BlobValue(int32_t, const void*) { return TzdVariant::Null(); }

// ---------------------------------------------------------------------------
// TzdValidationsHandler

TzdValidationsHandler* TzdValidationsHandler::CreateFor(TzdFieldsDescriptor* aFieldsDescriptor, TzdApplyAt aApplyAt,
                                                        TzdAbstractCursor* aCursor) {
  // Every cursor asks; most tables have no rules at all.
  const int32_t count = aFieldsDescriptor->GetFieldCount();
  // A quick look that ignores the side and stops at the first hit. It may say yes where nothing
  // applies, for instance a required field on the client; the check at the end catches that.
  bool anyRules = aFieldsDescriptor->GetValidations() != nullptr;
  for (int32_t i = 0; i < count && !anyRules; ++i) {
    const TzdFieldDescriptor* field = aFieldsDescriptor->GetFieldDescriptor(i);
    anyRules = field->GetValidations() != nullptr || field->GetRequired();
  }
  if (!anyRules) return nullptr;
  std::unique_ptr<TzdValidationsHandler, TzdFreeDeleter> handler(zdCreate<TzdValidationsHandler>(aFieldsDescriptor));
  // Takes ownership of a new list engine. One without rules is freed on return and reported as
  // nil; any other goes to the handler, and the plain pointer returned stays valid when the vector
  // grows, as only the owning pointers move.
  auto keep = [&](TzdBaseValidationsEngine* aEngine) {
    std::unique_ptr<TzdBaseValidationsEngine, TzdFreeDeleter> engine(aEngine);
    if (engine->GetRuleCount() == 0) return static_cast<TzdBaseValidationsEngine*>(nullptr);
    handler->vhEngines.push_back(std::move(engine));
    return handler->vhEngines.back().get();
  };
  if (TzdFieldsValidationsDescriptor* rules = aFieldsDescriptor->GetValidations()) {
    // The class found is remembered on the fields descriptor, so later cursors on the same table
    // skip the lookup by name. An entry that is nil or of another type leads to a fresh lookup.
    const auto* found = dynamic_cast<const TzdValidationsEngineClassInfo*>(aFieldsDescriptor->GetCachedEngineClass());
    if (found == nullptr) {
      found = &ListEngineClass(*rules);
      aFieldsDescriptor->SetCachedEngineClass(found);
    }
    handler->vhFieldsEngine = keep(found->Create(aFieldsDescriptor, -1, aApplyAt, aCursor));
  }
  // One slot per field, nil where nothing applies, so ValidateField can index by field number
  // directly.
  handler->vhEnginesByIndex.assign(static_cast<size_t>(count), nullptr);
  for (int32_t i = 0; i < count; ++i) {
    const TzdFieldDescriptor* field = aFieldsDescriptor->GetFieldDescriptor(i);
    const TzdValidationsEngineClassInfo* found = nullptr;
    if (TzdFieldValidationsDescriptor* rules = field->GetValidations()) {
      found = &ListEngineClass(*rules);
    } else if (field->GetRequired()) {
      // A required field without a list uses the standard list engine, whose constructor adds
      // "$required" on the server. On the client it comes out empty, and keep drops it.
      found = &TzdFieldValidationsEngine::ClassInfo();
    }
    if (found != nullptr) {
      handler->vhEnginesByIndex[static_cast<size_t>(i)] = keep(found->Create(aFieldsDescriptor, i, aApplyAt, aCursor));
    }
  }
  // The handler is freed by its smart pointer here. Callers see nil both for a table without rules
  // and for one whose rules all belong to the other side.
  if (handler->vhEngines.empty()) return nullptr;
  return handler.release();
}

void TzdValidationsHandler::ValidateRecord(const void* aOldRecord, const void* aNewRecord) {
  // Table rules come first, then fields by index, as that is the order in which CreateFor stored
  // the engines.
  for (const auto& engine : vhEngines) engine->ValidateRecord(aOldRecord, aNewRecord);
}

void TzdValidationsHandler::ValidateField(const void* aOldRecord, const void* aNewRecord, int32_t aField) {
  TzdBaseValidationsEngine* engine = nullptr;
  // An index outside the table, or a level without rules, leaves the engine nil and passes
  // silently.
  if (aField == -1) {
    engine = vhFieldsEngine;
  } else if (aField >= 0 && static_cast<size_t>(aField) < vhEnginesByIndex.size()) {
    engine = vhEnginesByIndex[static_cast<size_t>(aField)];
  }
  if (engine != nullptr) engine->ValidateRecord(aOldRecord, aNewRecord);
}

// ---------------------------------------------------------------------------

namespace {

// Registers the classes that descriptors can name. The not-NULL rule is absent because the field
// list creates it directly.
void zdsdValidationEngineStartup() {
  TzdFieldsValidationsEngine::ClassInfo().RegisterEngineClass();
  TzdFieldValidationsEngine::ClassInfo().RegisterEngineClass();
  TzdMinMaxValidationEngine::ClassInfo().RegisterEngineClass();
  TzdNoChangeValidationEngine::ClassInfo().RegisterEngineClass();
  TzdSqlCheckValidationEngine::ClassInfo().RegisterEngineClass();
}

// Undoes startup in reverse order. The registries are deleted only after the last class has been
// taken out.
void zdsdValidationEngineShutdown() {
  TzdSqlCheckValidationEngine::ClassInfo().UnregisterEngineClass();
  TzdNoChangeValidationEngine::ClassInfo().UnregisterEngineClass();
  TzdMinMaxValidationEngine::ClassInfo().UnregisterEngineClass();
  TzdFieldValidationsEngine::ClassInfo().UnregisterEngineClass();
  TzdFieldsValidationsEngine::ClassInfo().UnregisterEngineClass();
  delete gValidationEngines;
  gValidationEngines = nullptr;
  delete gValidationsEngines;
  gValidationsEngines = nullptr;
}

// The units this one names as its dependencies; the dictionary supplies the descriptors and the
// key field unit the comparisons.
constexpr const TzdUnit* kUsesValidationEngine[] = {&zdllClassesUnit, &zdsdDataDictionaryUnit,
                                                    &zdsdKeyFieldEngineBaseUnit};

}  // namespace

// With constinit the record is filled in at compile time, so other units can refer to it whatever
// the order of static initialization.
constinit const TzdUnit zdsdValidationEngineUnit{u"zdsdValidationEngine", &zdsdValidationEngineStartup,
                                                 &zdsdValidationEngineShutdown, kUsesValidationEngine};
