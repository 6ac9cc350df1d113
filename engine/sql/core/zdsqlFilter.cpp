// The SQL record filter: the descriptor stream, the filter statement base
// and the engine. What they keep true is stated at the head of
// zdsqlFilter.h.
#include "engine/sql/core/zdsqlFilter.h"

#include <new>
#include <vector>

#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdVariantConverter.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"

namespace {

// Carries an SQL condition as text through a stream and tests records against it.
// TzdSqlFilterDescriptor holds and streams the text; TzdSqlFilterEngine takes it from a descriptor
// and has the installed factory build a statement, so the factory must be set before an engine is
// made. For each record the engine calls the statement under a lock, and the statement keeps the
// buffer in bsfsBuffer while Evaluate runs, where ReadField finds it. The unit's start-up
// registers the descriptor and engine classes, and its shut-down removes them.
constexpr uint8_t kWrittenVersion = 2;
constexpr uint32_t kIncompatibleStream = 15498;

[[noreturn]] void Incompatible() { throw EzdSqlFilterDescriptorException(kIncompatibleStream); }

void ReadExact(TzdStream& aStream, void* aBuffer, int64_t aCount) {
  // A short read counts as a damaged stream, so no caller goes on with a half-filled buffer.
  if (aCount > 0 && aStream.Read(aBuffer, int32_t(aCount)) != int32_t(aCount)) Incompatible();
}

}  // namespace


// Reading begins at the version byte. WriteToStream puts the class name before it, so that name
// must already have been consumed.
TzdSqlFilterDescriptor::TzdSqlFilterDescriptor(TzdStream& aStream) {
  uint8_t version = 0;
  ReadExact(aStream, &version, 1);
  if (version != 1 && version != 2) Incompatible();
  uint8_t countBytes[4];
  ReadExact(aStream, countBytes, 4);
  // Low byte first on every host: the bytes 05 01 00 00 give 261. A set top bit makes the count
  // negative, which reads as an empty expression below.
  const int32_t count = int32_t(uint32_t(countBytes[0]) | uint32_t(countBytes[1]) << 8 |
                                uint32_t(countBytes[2]) << 16 | uint32_t(countBytes[3]) << 24);
  if (count <= 0) return;
  // Version 2 holds two bytes per character, version 1 one. The product is 64 bits wide because
  // doubling a large count would overflow 32.
  const int64_t bytes = int64_t(count) * (version == 2 ? 2 : 1);
  // A peer's count must not make us allocate more than the stream holds.
  const int64_t left = aStream.GetSize() - aStream.GetPosition();
  if (bytes > left) Incompatible();
  if (version == 2) {
    std::u16string text(size_t(count), u'\0');
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    ReadExact(aStream, raw.data(), bytes);
    for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(raw[2 * i] | raw[2 * i + 1] << 8);
    bsfdExpression = std::move(text);
  } else {
    std::string raw(size_t(bytes), '\0');
    ReadExact(aStream, raw.data(), bytes);
    // Sized at two units per input byte and cut afterwards to what the conversion wrote: 10 bytes
    // reserve 20 units, and 10 written leave a text of 10.
    std::u16string text(size_t(count) * 2, u'\0');
    const int written = zdMultiByteToWideChar(zdDefaultCodePage(), raw.data(), int(raw.size()), text.data(),
                                              int(text.size()));
    // The conversion answers 0 when it fails (count > 0 here): no text.
    if (written <= 0) Incompatible();
    text.resize(size_t(written));
    bsfdExpression = std::move(text);
  }
}

// The version 2 layout is written whatever aVersion asks for: class name, version byte, count of
// UTF-16 units, then the units low byte first, as the constructor reads them.
uint32_t TzdSqlFilterDescriptor::WriteToStream(TzdStream& aStream, int32_t aVersion) {
  (void)aVersion;
  WriteClassName(aStream);
  const uint8_t version = kWrittenVersion;
  aStream.WriteBuffer(&version, 1);
  const uint32_t count = uint32_t(bsfdExpression.size());
  const uint8_t countBytes[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
  aStream.WriteBuffer(countBytes, 4);
  std::vector<uint8_t> raw(bsfdExpression.size() * 2);
  for (size_t i = 0; i < bsfdExpression.size(); ++i) {
    raw[2 * i] = uint8_t(bsfdExpression[i]);
    raw[2 * i + 1] = uint8_t(bsfdExpression[i] >> 8);
  }
  if (!raw.empty()) aStream.WriteBuffer(raw.data(), int32_t(raw.size()));
  return 0;
}

// ---------------------------------------------------------------------------
// The filter statement base

namespace {

constexpr uint32_t kTimeoutOrCancel = 15461;

std::atomic<TzdSqlFilterStatementFactory> gSqlFilterStatementClass{nullptr};

}  // namespace

void zdSetSqlFilterStatementClass(TzdSqlFilterStatementFactory aFactory) {
  // Engines fetch the factory in their constructor, so a change affects only engines made later.
  gSqlFilterStatementClass.store(aFactory, std::memory_order_release);
}

TzdSqlFilterStatementFactory zdSqlFilterStatementClass() {
  return gSqlFilterStatementClass.load(std::memory_order_acquire);
}

TzdBaseSqlFilterStatement::TzdBaseSqlFilterStatement(IzdFieldsSource* aFieldsSource, std::u16string aSqlText)
    : bsfsFieldsSource(aFieldsSource),
      bsfsFieldsAccess(dynamic_cast<IzdFieldsAccess*>(aFieldsSource)),
      bsfsSqlText(std::move(aSqlText)) {}

TzdAbstractCursor* TzdBaseSqlFilterStatement::GetFieldsCursor() const {
  return dynamic_cast<TzdAbstractCursor*>(bsfsFieldsSource);
}

bool TzdBaseSqlFilterStatement::MatchesBuffer(const void* aBuffer) {
  // Clears the slot on return and on a throw, so ReadField never sees a buffer after its call. It
  // sets null, not the earlier value, so calls on one statement must not nest.
  struct TBufferScope {
    const void*& Slot;
    ~TBufferScope() { Slot = nullptr; }
  } scope{bsfsBuffer};
  bsfsBuffer = aBuffer;
  try {
    return Evaluate();
  } catch (const EzdBaseException& e) {
    // A time-out or cancel says nothing about the record: the scan stops.
    if (e.GetErrorCode() == kTimeoutOrCancel) throw;
    // With any other error code the caller sees an ordinary non-match.
    return false;
  } catch (const EzdOutOfMemory&) {
    throw;
  } catch (const std::bad_alloc&) {
    // Must stand before the catch-all below, which would turn a lack of memory into a non-match.
    throw;
  } catch (...) {
    // The condition could not be evaluated for this record.
    return false;
  }
}

int32_t TzdBaseSqlFilterStatement::LookupField(const std::u16string& aName, TzdFieldType& aType, int32_t& aSize,
                                               int32_t& aDecimals, TzdLocaleDescriptor*& aLocale) const {
  if (bsfsFieldsSource == nullptr) return -1;
  const int32_t field = bsfsFieldsSource->GetFieldFromName(aName);
  if (field < 0) return field;
  IzdFieldDescriptor* descriptor = bsfsFieldsSource->GetFieldDescriptorIntf(field);
  if (descriptor == nullptr) return -1;
  // A blob column is answered as unknown unless the statement delivers blobs; the buffer path of
  // ReadField gives Null for them. The output arguments are set only after this last check, so
  // they stay untouched on a negative answer.
  if (zdIsBlobType(descriptor->GetFieldType()) && !DeliversBlobs()) return -1;
  aType = descriptor->GetFieldType();
  aSize = descriptor->GetUnits();
  aDecimals = descriptor->GetDecPl();
  aLocale = descriptor->GetUsedLocaleDescriptor();
  return field;
}

TzdVariant TzdBaseSqlFilterStatement::ReadField(int32_t aField) const {
  // There is no buffer outside MatchesBuffer, and a negative aField may be the answer of a failed
  // LookupField; both read as Null.
  if (bsfsBuffer == nullptr || bsfsFieldsSource == nullptr || aField < 0) return TzdVariant::Null();
  if (bsfsFieldsAccess != nullptr) {
    TzdVariant value;
    bsfsFieldsAccess->GetFieldAsVariant(bsfsBuffer, aField, value);
    return value;
  }
  IzdFieldDescriptor* descriptor = bsfsFieldsSource->GetFieldDescriptorIntf(aField);
  if (descriptor == nullptr || zdIsBlobType(descriptor->GetFieldType())) return TzdVariant::Null();
  TzdFieldType type = descriptor->GetFieldType();
  int32_t size = 0;
  // Starting from null means that a call which reports success but fills in nothing still gives
  // Null.
  bool isNull = true;
  const void* data = nullptr;
  uint32_t codePage = 0;
  if (!bsfsFieldsSource->GetFieldForFilter(aField, descriptor->GetName(), bsfsBuffer, type, size, isNull, data,
                                           codePage) ||
      isNull || data == nullptr)
    return TzdVariant::Null();
  TzdVariant value;
  zdFieldBufferToVariant(type, codePage, descriptor->GetUnits(), value, size, data, descriptor->GetDecPl());
  return value;
}

// ---------------------------------------------------------------------------
// The engine

TzdSqlFilterEngine::TzdSqlFilterEngine(TzdBaseFilterDescriptor* aDescriptor, IzdFieldsSource* aFieldsSource)
    : TzdBaseSqlFilterEngine(aFieldsSource) {
  sfeExpression = DescriptorAs<TzdSqlFilterDescriptor>(aDescriptor).GetExpression();
  TzdSqlFilterStatementFactory factory = zdSqlFilterStatementClass();
  // A missing factory is reported when the engine is made and not at its first record.
  if (factory == nullptr)
    throw EzdSqlFilterEngineException(12289, u"SQL Filters require SqlFilterStatementClass to be assigned");
  sfeStatement = factory(aFieldsSource, sfeExpression);
}

TzdSqlFilterEngine::~TzdSqlFilterEngine() { zdFreeAndNil(sfeStatement); }

TzdBaseFilterDescriptor* TzdSqlFilterEngine::CreateDescriptor() {
  return zdCreate<TzdSqlFilterDescriptor>(sfeExpression);
}

bool TzdSqlFilterEngine::MatchesBuffer(const void* aBuffer) {
  // An inactive filter, or a call without a record, lets everything through.
  if (!GetActive() || aBuffer == nullptr) return true;
  if (sfeStatement == nullptr)
    throw EzdSqlFilterEngineException(12289, u"TzdSqlFilterEngine.MatchesBuffer requires sfeStatement to be assigned");
  // The statement has a single buffer slot, so two threads testing records at once would overwrite
  // each other's.
  std::lock_guard<std::mutex> guard(sfeStatementLock);
  return sfeStatement->MatchesBuffer(aBuffer);
}

void TzdSqlFilterEngine::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdBaseSqlFilterEngine::FillExceptionData(aContainer, aFlag);
  aContainer.AddString(u"Expression", sfeExpression);
}

namespace {

void zdsqlFilterStartup() {
  TzdSqlFilterDescriptor::ClassInfo().RegisterDescriptorClass();
  TzdSqlFilterEngine::ClassInfo().RegisterEngineClass();
}

void zdsqlFilterShutdown() {
  // Taken out in the reverse order of registration.
  TzdSqlFilterEngine::ClassInfo().UnregisterEngineClass();
  TzdSqlFilterDescriptor::ClassInfo().UnregisterDescriptorClass();
}

constexpr const TzdUnit* kUsesSqlFilter[] = {&zdsdFilterEngineBaseUnit, &zdsdFilterDescriptorBaseUnit};

}  // namespace

// Initialised at compile time, so other units can refer to it regardless of the order in which
// static objects are set up.
constinit const TzdUnit zdsqlFilterUnit{u"zdsqlFilter", &zdsqlFilterStartup, &zdsqlFilterShutdown, kUsesSqlFilter};
