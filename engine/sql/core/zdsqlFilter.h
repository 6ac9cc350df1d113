// The SQL record filter: a filter whose condition is SQL text over the
// record's fields, as in a WHERE clause. The descriptor carries only the
// text; the engine has it compiled, once, into a filter statement that
// decides for each record buffer whether it matches. The filter side knows
// the SQL engine only through the filter statement class that the SQL
// engine installs (zdSetSqlFilterStatementClass).
//
// The descriptor travels as
// [length byte, "TzdSqlFilterDescriptor", version byte, Int32 count, the
// text]: version 2 (written) carries count UTF-16 code units, version 1
// (also read) count 8-bit characters of the engine's default code page.
//
// What it keeps true, and why: the stream comes from a peer, so the count
// is bounded by the bytes the stream still holds (in 64-bit arithmetic)
// before anything is allocated; any other version, a short read or a count
// past the end is 15498 and nothing is made.
//
// Matching: an inactive engine passes every record. The statement answers
// false for a record on which the condition fails to evaluate (a division
// by zero, a conversion error): that record does not match and the scan
// goes on. A time-out or cancel (15461) and an allocation failure are no
// answer about the record: they reach the caller. One statement is one
// tree, which a single thread may use at a time, so an engine runs its
// statement for one caller at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "engine/base/zdllUnits.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdFilterDescriptorBase.h"
#include "engine/server/rules/zdsdFilterEngineBase.h"

class IzdFieldsAccess;
class TzdAbstractCursor;
class TzdLocaleDescriptor;

ZD_DECLARE_EXCEPTION(EzdSqlFilterDescriptorException, EzdBaseFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdSqlFilterEngineException, EzdBaseFilterEngineException);

class TzdBaseSqlFilterDescriptor : public TzdBaseFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdBaseSqlFilterDescriptor, TzdBaseFilterDescriptor)
  using TExceptionClass = EzdSqlFilterDescriptorException;
  TzdBaseSqlFilterDescriptor() = default;
  explicit TzdBaseSqlFilterDescriptor(std::u16string aExpression) : bsfdExpression(std::move(aExpression)) {}
  const std::u16string& GetExpression() const { return bsfdExpression; }

 protected:
  std::u16string bsfdExpression;
};

class TzdSqlFilterDescriptor : public TzdBaseSqlFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdSqlFilterDescriptor, TzdBaseSqlFilterDescriptor)
  using TExceptionClass = EzdSqlFilterDescriptorException;
  using TzdBaseSqlFilterDescriptor::TzdBaseSqlFilterDescriptor;
  // The stream form, from the version byte on (the class name already
  // read): 15498 as stated at the head of the file.
  explicit TzdSqlFilterDescriptor(TzdStream& aStream);
  // Version 2 whatever aVersion; 0.
  uint32_t WriteToStream(TzdStream& aStream, int32_t aVersion) override;
};

// ---------------------------------------------------------------------------
// The filter statement base

// A condition over the fields of a fields source, evaluated record buffer
// by record buffer. The SQL engine's class compiles the text; this base
// gives it the record: the field lookup and the value reader it installs
// as its context's external column resolver and getter.
class TzdBaseSqlFilterStatement : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdBaseSqlFilterStatement)
  TzdBaseSqlFilterStatement(IzdFieldsSource* aFieldsSource, std::u16string aSqlText);

  // Evaluates the condition for aBuffer. False when the evaluation fails;
  // 15461 and allocation failures pass on (see the head of the file).
  bool MatchesBuffer(const void* aBuffer);

  IzdFieldsSource* GetFieldsSource() const { return bsfsFieldsSource; }
  const std::u16string& GetSqlText() const { return bsfsSqlText; }
  // The cursor behind the fields source, nil when it is none.
  TzdAbstractCursor* GetFieldsCursor() const;
  // BLOB values can be read: the fields source is a cursor's field access.
  bool DeliversBlobs() const { return bsfsFieldsAccess != nullptr; }

  // The field lookup: the field number of aName (a negative answer of the
  // fields source unchanged) with its type, size, decimals and locale; -1
  // for a BLOB field when BLOB values cannot be read.
  int32_t LookupField(const std::u16string& aName, TzdFieldType& aType, int32_t& aSize, int32_t& aDecimals,
                      TzdLocaleDescriptor*& aLocale) const;
  // The value reader: field aField of the buffer under test, NULL when no
  // buffer is under test or the field is NULL.
  TzdVariant ReadField(int32_t aField) const;

 protected:
  // The condition's answer for the buffer under test: true exactly when
  // it is true (false and unknown do not match).
  virtual bool Evaluate() = 0;

 private:
  IzdFieldsSource* bsfsFieldsSource = nullptr;  // held by the engine
  IzdFieldsAccess* bsfsFieldsAccess = nullptr;
  std::u16string bsfsSqlText;
  const void* bsfsBuffer = nullptr;
};

// The filter statement class: made over a fields source and the condition
// text (compilation errors raise).
using TzdSqlFilterStatementFactory = TzdBaseSqlFilterStatement* (*)(IzdFieldsSource* aFieldsSource,
                                                                    const std::u16string& aSqlText);
// Installed by the SQL engine's start-up (nil takes it out); nil until then.
void zdSetSqlFilterStatementClass(TzdSqlFilterStatementFactory aFactory);
TzdSqlFilterStatementFactory zdSqlFilterStatementClass();

// ---------------------------------------------------------------------------
// The engines

class TzdBaseSqlFilterEngine : public TzdBaseFilterEngine {
 public:
  ZD_DECLARE_CLASS(TzdBaseSqlFilterEngine, TzdBaseFilterEngine)
  using TExceptionClass = EzdSqlFilterEngineException;
  using TzdBaseFilterEngine::TzdBaseFilterEngine;
};

class TzdSqlFilterEngine : public TzdBaseSqlFilterEngine {
 public:
  ZD_DECLARE_CLASS(TzdSqlFilterEngine, TzdBaseSqlFilterEngine)
  using TExceptionClass = EzdSqlFilterEngineException;
  // A TzdSqlFilterDescriptor (else the invalid cast). Without a filter
  // statement class 12289 "SQL Filters require SqlFilterStatementClass to
  // be assigned"; the statement's compilation errors pass on.
  TzdSqlFilterEngine(TzdBaseFilterDescriptor* aDescriptor, IzdFieldsSource* aFieldsSource);
  ~TzdSqlFilterEngine() override;

  TzdBaseFilterDescriptor* CreateDescriptor() override;
  // True while inactive or for a nil buffer; else the statement's answer.
  bool MatchesBuffer(const void* aBuffer) override;
  // "Expression" after the inherited entries.
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  const std::u16string& GetExpression() const { return sfeExpression; }

 private:
  std::u16string sfeExpression;
  TzdBaseSqlFilterStatement* sfeStatement = nullptr;  // owned
  std::mutex sfeStatementLock;
};

// Registers the descriptor and the engine class.
extern const TzdUnit zdsqlFilterUnit;
