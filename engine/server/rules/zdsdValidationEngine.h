// Validations: the engines that check a record against the rules of its
// table (engine/dictionary/zdsdDataDictionary_Validations.h), and the handler
// through which a cursor runs them before a record is written.
//
// The handler is built once per cursor for one side. It holds the
// record-level engine first (the table's rules that apply on that side),
// then one engine per field with rules there (in field order); a field that
// is required gets the not-NULL rule "$required" on the server side. Engines
// that end up with no rule are dropped, and a handler with no engine is not
// made at all.
//
// Running: ValidateRecord runs every engine in that order and raises the
// first failure; a field engine hands each of its rules the old and new
// field (nil for NULL or an absent record; the old record is nil on insert).
// Rules: min/max (9730 below the minimum, 9731 above the maximum, bounds
// inclusive, NULL passes); no change (10502 when a value changes or becomes
// NULL on modify; NULL to a value passes); not NULL (9732); an SQL CHECK
// (9751 when false, an exception during its evaluation counting as false;
// 12289 while no SQL engine is installed). A failure is raised with the
// rule's own exception class and the message
//   Field validation "<rule>" for field "<field>" failed: <reason>
//   Fields validation "<rule>" failed: <reason>       (record level)
// where the reason is the code's standard text or a CHECK's own message.
//
// The SQL CHECK condition is evaluated by a statement of the SQL engine's
// class (zdSqlCheckStatementClass, engine/server/zdsrSqlEngineBase.h), which
// derives from TzdBaseSqlCheckStatement: the base resolves column names and
// reads values; the subclass evaluates.
//
// The table cursor calls TzdValidationsHandler::CreateFor when it opens,
// ValidateRecord(nil, new) before an insert and ValidateRecord(old, new)
// before a modify, and ValidateField for one field (-1: the record level).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdDataDictionary_Validations.h"
#include "engine/storage/keys/zdsdKeyFieldEngineBase.h"

class TzdAbstractCursor;
class TzdBaseValidationsEngine;
class TzdBaseValidationEngine;

ZD_DECLARE_EXCEPTION(EzdBaseValidationsEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdBaseValidationEngineException, EzdBaseRegisterableEngineException);
ZD_DECLARE_EXCEPTION(EzdMinMaxValidationEngineException, EzdBaseValidationEngineException);
ZD_DECLARE_EXCEPTION(EzdNoChangeValidationEngineException, EzdBaseValidationEngineException);
ZD_DECLARE_EXCEPTION(EzdNotNullValidationEngineException, EzdBaseValidationEngineException);
ZD_DECLARE_EXCEPTION(EzdSqlCheckValidationEngineException, EzdBaseValidationEngineException);

// ---------------------------------------------------------------------------
// Rule lists: the record level and one field

class TzdValidationsEngineClassInfo : public TzdRegisterableEngineClassInfo {
 public:
  using TzdRegisterableEngineClassInfo::TzdRegisterableEngineClassInfo;
  // aFieldIndex -1: the record level.
  virtual TzdBaseValidationsEngine* Create(TzdFieldsDescriptor* aFieldsDescriptor, int32_t aFieldIndex,
                                           TzdApplyAt aApplyAt, TzdAbstractCursor* aCursor) const = 0;
};

template <class T>
class TzdValidationsEngineClassInfoT : public TzdRegisterableEngineClassInfoT<T, TzdValidationsEngineClassInfo> {
 public:
  TzdBaseValidationsEngine* Create(TzdFieldsDescriptor* aFieldsDescriptor, int32_t aFieldIndex, TzdApplyAt aApplyAt,
                                   TzdAbstractCursor* aCursor) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aFieldsDescriptor, aFieldIndex, aApplyAt, aCursor);
    }
  }
};

class TzdBaseValidationsEngine : public TzdBaseRegisterableEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdValidationsEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseValidationsEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseValidationsEngineException;
  static TzdStringList** GetList();

  explicit TzdBaseValidationsEngine(TzdFieldsDescriptor* aFieldsDescriptor) : bveFieldsDescriptor(aFieldsDescriptor) {}
  ~TzdBaseValidationsEngine() override;

  TzdFieldsDescriptor* GetFieldsDescriptor() const { return bveFieldsDescriptor; }
  int32_t GetRuleCount() const { return static_cast<int32_t>(veEngines.size()); }
  TzdBaseValidationEngine* GetRule(int32_t aIndex) const { return veEngines[static_cast<size_t>(aIndex)]; }
  // Raises the first failure.
  virtual void ValidateRecord(const void* aOldRecord, const void* aNewRecord) = 0;

 protected:
  // One engine per rule of aList that applies on aApplyAt (taken).
  void AddRules(TzdFieldValidationsDescriptor* aList, TzdApplyAt aApplyAt, TzdAbstractCursor* aCursor);
  void AddRule(TzdBaseValidationEngine* aEngine);

  std::vector<TzdBaseValidationEngine*> veEngines;

 private:
  TzdFieldsDescriptor* bveFieldsDescriptor = nullptr;
};

// The table's rules.
class TzdFieldsValidationsEngine : public TzdBaseValidationsEngine {
 public:
  ZD_DECLARE_CLASS(TzdFieldsValidationsEngine, TzdBaseValidationsEngine)
  TzdFieldsValidationsEngine(TzdFieldsDescriptor* aFieldsDescriptor, int32_t aFieldIndex, TzdApplyAt aApplyAt,
                             TzdAbstractCursor* aCursor);
  void ValidateRecord(const void* aOldRecord, const void* aNewRecord) override;
};

// The rules of one field (and "$required" for a required field on the
// server).
class TzdFieldValidationsEngine : public TzdBaseValidationsEngine {
 public:
  ZD_DECLARE_CLASS(TzdFieldValidationsEngine, TzdBaseValidationsEngine)
  TzdFieldValidationsEngine(TzdFieldsDescriptor* aFieldsDescriptor, int32_t aFieldIndex, TzdApplyAt aApplyAt,
                            TzdAbstractCursor* aCursor);
  int32_t GetFieldIndex() const { return veFieldIndex; }
  void ValidateRecord(const void* aOldRecord, const void* aNewRecord) override;

 private:
  TzdFieldDescriptor* veFieldDescriptor = nullptr;
  int32_t veFieldIndex = 0;
};

// ---------------------------------------------------------------------------
// Rules

class TzdValidationEngineClassInfo : public TzdRegisterableEngineClassInfo {
 public:
  using TzdRegisterableEngineClassInfo::TzdRegisterableEngineClassInfo;
  virtual TzdBaseValidationEngine* Create(TzdBaseValidationsEngine* aParent, TzdAbstractCursor* aCursor,
                                          TzdBaseFieldValidationDescriptor* aDescriptor) const = 0;
};

template <class T>
class TzdValidationEngineClassInfoT : public TzdRegisterableEngineClassInfoT<T, TzdValidationEngineClassInfo> {
 public:
  TzdBaseValidationEngine* Create(TzdBaseValidationsEngine* aParent, TzdAbstractCursor* aCursor,
                                  TzdBaseFieldValidationDescriptor* aDescriptor) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aParent, aCursor, aDescriptor);
    }
  }
};

class TzdBaseValidationEngine : public TzdBaseRegisterableEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdValidationEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseValidationEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseValidationEngineException;
  static TzdStringList** GetList();

  // aDescriptor nil for a rule without one (not NULL): aName names it.
  TzdBaseValidationEngine(TzdBaseValidationsEngine* aParent, TzdAbstractCursor* aCursor,
                          TzdBaseFieldValidationDescriptor* aDescriptor, std::u16string aName = {});

  // The engine for a rule, or nil when the rule does not apply on
  // aApplyAt; unknown classes: 15503 "Unknown Validation engine: "<name>"".
  static TzdBaseValidationEngine* CreateFor(TzdBaseValidationsEngine* aParent,
                                            TzdBaseFieldValidationDescriptor* aDescriptor, TzdApplyAt aApplyAt,
                                            TzdAbstractCursor* aCursor);

  const std::u16string& GetName() const { return bveName; }
  TzdBaseValidationsEngine* GetParent() const { return bveParent; }
  TzdBaseFieldValidationDescriptor* GetDescriptor() const { return bveDescriptor; }
  TzdAbstractCursor* GetCursor() const { return bveCursor; }

  // "Name" after the inherited entries.
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

 private:
  TzdBaseValidationsEngine* bveParent = nullptr;
  TzdBaseFieldValidationDescriptor* bveDescriptor = nullptr;
  std::u16string bveName;
  TzdAbstractCursor* bveCursor = nullptr;
};

class TzdBaseFieldValidationEngine : public TzdBaseValidationEngine {
 public:
  ZD_DECLARE_CLASS(TzdBaseFieldValidationEngine, TzdBaseValidationEngine)
  // The field's name comes from the parent when it is a field's list.
  TzdBaseFieldValidationEngine(TzdBaseValidationsEngine* aParent, TzdAbstractCursor* aCursor,
                               TzdBaseFieldValidationDescriptor* aDescriptor, std::u16string aName = {});

  const std::u16string& GetFieldName() const { return bfvFieldName; }
  // Field pointers are nil for NULL or an absent record; raises on failure.
  virtual void ValidateField(const void* aOldField, const void* aOldRecord, const void* aNewField,
                             const void* aNewRecord) = 0;

 protected:
  // The failure's text after "failed: ": the code's standard text.
  virtual std::u16string FailureReason() const;
  // Raises the rule's exception with aErrorCode and the assembled message.
  [[noreturn]] void RaiseFailure(int64_t aErrorCode) const;
  // Throws the rule's own exception class.
  [[noreturn]] virtual void ThrowFailure(int64_t aErrorCode, const std::u16string& aMessage) const = 0;

 private:
  std::u16string bfvFieldName;
};

// Rules that can also judge a whole record.
class TzdBaseFieldsValidationEngine : public TzdBaseFieldValidationEngine {
 public:
  ZD_DECLARE_CLASS(TzdBaseFieldsValidationEngine, TzdBaseFieldValidationEngine)
  using TzdBaseFieldValidationEngine::TzdBaseFieldValidationEngine;
  virtual void ValidateRecord(const void* aOldRecord, const void* aNewRecord) = 0;
};

class TzdMinMaxValidationEngine : public TzdBaseFieldValidationEngine {
 public:
  ZD_DECLARE_CLASS(TzdMinMaxValidationEngine, TzdBaseFieldValidationEngine)
  // A TzdMinMaxValidationDescriptor with its key field (else 10004).
  TzdMinMaxValidationEngine(TzdBaseValidationsEngine* aParent, TzdAbstractCursor* aCursor,
                            TzdBaseFieldValidationDescriptor* aDescriptor);
  ~TzdMinMaxValidationEngine() override;
  void ValidateField(const void* aOldField, const void* aOldRecord, const void* aNewField,
                     const void* aNewRecord) override;

 protected:
  [[noreturn]] void ThrowFailure(int64_t aErrorCode, const std::u16string& aMessage) const override;

 private:
  TzdMinMaxValidationDescriptor* mmveMinMaxDescriptor = nullptr;
  TzdCompositeKeyFieldEngine* mmveKeyFieldEngine = nullptr;
  // The bounds as field images of the field's length; empty when absent.
  std::vector<uint8_t> mmveMin;
  std::vector<uint8_t> mmveMax;
};

class TzdNoChangeValidationEngine : public TzdBaseFieldValidationEngine {
 public:
  ZD_DECLARE_CLASS(TzdNoChangeValidationEngine, TzdBaseFieldValidationEngine)
  // A TzdNoChangeValidationDescriptor with its key field (else 10004).
  TzdNoChangeValidationEngine(TzdBaseValidationsEngine* aParent, TzdAbstractCursor* aCursor,
                              TzdBaseFieldValidationDescriptor* aDescriptor);
  ~TzdNoChangeValidationEngine() override;
  void ValidateField(const void* aOldField, const void* aOldRecord, const void* aNewField,
                     const void* aNewRecord) override;

 protected:
  [[noreturn]] void ThrowFailure(int64_t aErrorCode, const std::u16string& aMessage) const override;

 private:
  TzdNoChangeValidationDescriptor* ncveNoChangeDescriptor = nullptr;
  TzdCompositeKeyFieldEngine* ncveKeyFieldEngine = nullptr;
};

// "$required": the field may not be NULL.
class TzdNotNullValidationEngine : public TzdBaseFieldValidationEngine {
 public:
  ZD_DECLARE_CLASS(TzdNotNullValidationEngine, TzdBaseFieldValidationEngine)
  TzdNotNullValidationEngine(TzdBaseValidationsEngine* aParent, TzdAbstractCursor* aCursor,
                             TzdBaseFieldValidationDescriptor* aDescriptor);
  void ValidateField(const void* aOldField, const void* aOldRecord, const void* aNewField,
                     const void* aNewRecord) override;

 protected:
  [[noreturn]] void ThrowFailure(int64_t aErrorCode, const std::u16string& aMessage) const override;
};

class TzdBaseSqlCheckStatement;

class TzdSqlCheckValidationEngine : public TzdBaseFieldsValidationEngine {
 public:
  ZD_DECLARE_CLASS(TzdSqlCheckValidationEngine, TzdBaseFieldsValidationEngine)
  // A TzdSqlCheckValidationDescriptor; its statement is made when an SQL
  // engine is installed.
  TzdSqlCheckValidationEngine(TzdBaseValidationsEngine* aParent, TzdAbstractCursor* aCursor,
                              TzdBaseFieldValidationDescriptor* aDescriptor);
  ~TzdSqlCheckValidationEngine() override;
  void ValidateField(const void* aOldField, const void* aOldRecord, const void* aNewField,
                     const void* aNewRecord) override;
  void ValidateRecord(const void* aOldRecord, const void* aNewRecord) override;

 protected:
  // The constraint's own message when it has one.
  std::u16string FailureReason() const override;
  [[noreturn]] void ThrowFailure(int64_t aErrorCode, const std::u16string& aMessage) const override;

 private:
  TzdSqlCheckValidationDescriptor* scveSqlCheckDescriptor = nullptr;
  TzdBaseSqlCheckStatement* scveSqlCheckStatement = nullptr;
};

// ---------------------------------------------------------------------------
// The CHECK statement base

class TzdBaseSqlCheckStatement : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdBaseSqlCheckStatement)

  // Column references for the subclass: the validated field's new and old
  // value, and the offset of a field of the old record.
  static constexpr int32_t kNewField = 65535;
  static constexpr int32_t kOldField = 131071;
  static constexpr int32_t kOldRecord = 65536;

  // aFieldDescriptor nil for a record-level constraint.
  TzdBaseSqlCheckStatement(TzdFieldsDescriptor* aFieldsDescriptor, TzdFieldDescriptor* aFieldDescriptor,
                           TzdAbstractCursor* aCursor, const std::u16string& aSqlText);

  // Keeps the four pointers for one evaluation, evaluates (an exception
  // counts as false) and lets the pointers go again.
  bool ValidateField(const void* aOldField, const void* aOldRecord, const void* aNewField, const void* aNewRecord);

  // A column name (letter case ignored) as a reference: "NEW" / "OLD" for
  // the validated field (field level only), a field name, or "OLD$" and a
  // field name for the old record's field; -1 (or the lookup's negative
  // answer) when it cannot be used, as a BLOB field unless AllowBlobs.
  int32_t ResolveColumn(std::u16string_view aName) const;
  // The value of a reference during an evaluation: NULL for a NULL field,
  // an absent record or field; BLOB fields through BlobValue.
  TzdVariant ColumnValue(int32_t aReference);

  TzdFieldsDescriptor* GetFieldsDescriptor() const { return bscsFieldsDescriptor; }
  TzdFieldDescriptor* GetFieldDescriptor() const { return bscsFieldDescriptor; }
  TzdAbstractCursor* GetCursor() const { return bscsCursor; }
  const std::u16string& GetSqlText() const { return bscsSqlText; }
  // The old record of the evaluation in progress (nil on insert and between
  // evaluations).
  const void* GetOldRecord() const { return bscsOldRecord; }

 protected:
  // Whether BLOB fields may be referenced; false here.
  virtual bool AllowBlobs() const;
  // A BLOB field's value (aField of aRecord); NULL here.
  virtual TzdVariant BlobValue(int32_t aField, const void* aRecord);
  // The condition's truth over the current pointers.
  virtual bool Evaluate() = 0;

 private:
  TzdFieldsDescriptor* bscsFieldsDescriptor = nullptr;
  TzdFieldDescriptor* bscsFieldDescriptor = nullptr;
  int32_t bscsFieldIndex = -1;
  int32_t bscsFieldSize = 0;
  TzdFieldType bscsFieldType = zdtBoolean;
  uint16_t bscsFieldCodepage = 0;
  int32_t bscsFieldUnits = 0;
  int32_t bscsFieldDecPl = 0;
  TzdAbstractCursor* bscsCursor = nullptr;
  std::u16string bscsSqlText;
  const void* bscsOldRecord = nullptr;
  const void* bscsOldField = nullptr;
  const void* bscsNewRecord = nullptr;
  const void* bscsNewField = nullptr;
};

// ---------------------------------------------------------------------------

class TzdValidationsHandler : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdValidationsHandler)

  explicit TzdValidationsHandler(TzdFieldsDescriptor* aFieldsDescriptor) : vhFieldsDescriptor(aFieldsDescriptor) {}

  // The handler of a table's rules for one side, or nil when there is no
  // rule there. Unknown engine classes raise 15503.
  static TzdValidationsHandler* CreateFor(TzdFieldsDescriptor* aFieldsDescriptor, TzdApplyAt aApplyAt,
                                          TzdAbstractCursor* aCursor);

  // Every rule; raises the first failure. aOldRecord nil on insert.
  void ValidateRecord(const void* aOldRecord, const void* aNewRecord);
  // The rules of one field, or with -1 those of the record level.
  void ValidateField(const void* aOldRecord, const void* aNewRecord, int32_t aField);

  TzdFieldsDescriptor* GetFieldsDescriptor() const { return vhFieldsDescriptor; }

 private:
  TzdFieldsDescriptor* vhFieldsDescriptor = nullptr;
  std::vector<std::unique_ptr<TzdBaseValidationsEngine, TzdFreeDeleter>> vhEngines;
  TzdBaseValidationsEngine* vhFieldsEngine = nullptr;
  std::vector<TzdBaseValidationsEngine*> vhEnginesByIndex;
};

// Registers the rule lists and the rules.
extern const TzdUnit zdsdValidationEngineUnit;
