// Composite keys: a key over one or more fields of the record.
//
// TzdCompKeyEngine (for TzdCompKeyDescriptor): a NULL bitmap of (n + 7) div 8
// bytes (bit i, least significant first, set = key field i is NULL), then
// the key part of each of the n key fields back to back (built by the field
// engines of zdsdKeyFieldEngineBase.h); a NULL field's part is all zero.
// TzdNoNullCompKeyEngine (for TzdNoNullCompKeyDescriptor, whose fields are
// all required): the parts alone, from byte 0, and no NULL handling.
//
// Comparing with a field count and a partial length:
//   aFieldCount 0, aPartialLen 0: every field;
//   aFieldCount 0, aPartialLen > 0: field 0 partially;
//   aFieldCount k, aPartialLen 0: the first min(k, n) fields;
//   aFieldCount k, aPartialLen > 0: min(k, n - 1) fields, then the next one
//   partially; a negative aPartialLen compares one whole field fewer and no
//   partial field.
// NULL sorts by the key field's NULL rule alone (first, or last with
// InvertNull), whatever the direction of the field.
//
// A partial comparison of text under a locale does not follow the index
// order (GetEqualKeysRun gives the run that holds the keys it finds equal).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUnits.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "engine/storage/keys/zdsdKeyFieldEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdCompKeyEngineException, EzdBaseKeyEngineException);
ZD_DECLARE_EXCEPTION(EzdNoNullCompKeyEngineException, EzdCompKeyEngineException);

class TzdCompKeyEngine : public TzdBaseKeyEngine {
 public:
  ZD_DECLARE_CLASS(TzdCompKeyEngine, TzdBaseKeyEngine)
  using TExceptionClass = EzdCompKeyEngineException;

  // One key field engine per key field (their construction errors pass
  // on); the descriptor must be a composite key (10004).
  explicit TzdCompKeyEngine(TzdBaseKeyDescriptor* aDescriptor);
  ~TzdCompKeyEngine() override;

  // The descriptor is a composite key whose every key field passes its
  // field engine's check.
  static void CheckValidDescriptor(TzdBaseKeyDescriptor* aDescriptor);

  // The key field engine of key field aIndex (nil outside 0 .. n - 1).
  const TzdCompositeKeyFieldEngine* GetKeyFieldEngine(int32_t aIndex) const;
  int32_t GetKeyFieldCount() const { return ckeKeyFieldCount; }

  int32_t GetMaxFieldCount() const override { return ckeKeyFieldCount; }
  // Where the first key part starts: after the bitmap (0 for no-null keys).
  int32_t GetFieldsOffset() const override { return ckeKeyOffset; }

  // Every byte 0, then the bitmap 0xFF (every field NULL).
  void ClearKey(void* aKey) const override;
  uint32_t BuildKey(const void* aRecord, void* aKey, int64_t aRefNr, bool aIgnoreFilter) const override;
  using TzdBaseKeyEngine::CompareKey;
  int CompareKey(const void* aKey1, const void* aKey2, int32_t aFieldCount, int32_t aPartialLen) const override;
  int CompareKey(const void* aKey1, const void* aKey2) const override;
  // False for a partial comparison of text under a locale (see
  // TzdCompositeKeyFieldEngine::GetPartialKeepsOrder) on a field that is
  // not NULL in aKey.
  bool PartialBoundKeepsOrder(const void* aKey, int32_t aFieldCount, int32_t aPartialLen) const override;
  void GetEqualKeysRun(const void* aKey, int32_t aFieldCount, int32_t aPartialLen, bool aTight, void* aFirstKey,
                       TzdKeyRunEnd& aFirst, void* aLastKey, TzdKeyRunEnd& aLast) const override;
  using TzdBaseKeyEngine::CompareRecord;
  // In place on the records (each field engine's direct comparison); the
  // record references take no part. Nil records raise 9986.
  int CompareRecord(const void* aRecord1, int64_t aRefNr1, const void* aRecord2, int64_t aRefNr2,
                    int32_t aFieldCount, int32_t aPartialLen) const override;
  // Null for a NULL field, Empty for a type without a variant form; a field
  // outside -1 .. n - 1 raises 9999.
  TzdKeyVariant KeyAsVariant(const void* aKey, int32_t aField) const override;
  bool KeyContainsNulls(const void* aKey) const override;

  // The key as the fields of a record for filters: a name (the field's
  // name, or the name, "_" and the field engine's name) takes the place of
  // the number.
  bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const void* aData, TzdFieldType& aType,
                         int32_t& aSize, bool& aIsNull, const void*& aValue, uint32_t& aCodePage) const override;
  int32_t GetFieldFromName(std::u16string_view aFieldName) const override;
  IzdFieldDescriptor* GetFieldDescriptorIntf(int32_t aField) const override;

 protected:
  // For the no-null form: parts from byte 0, NULL ignored.
  TzdCompKeyEngine(TzdBaseKeyDescriptor* aDescriptor, bool aWithNulls);

  // The number of whole fields and whether a partial one follows.
  void CountFields(int32_t aFieldCount, int32_t aPartialLen, int32_t& aWhole, bool& aPartial) const;

 private:
  struct TPart {
    const TzdCompositeKeyFieldEngine* Engine = nullptr;
    int32_t KeyOffset = 0;
    int32_t RecordOffset = 0;
    int32_t FieldNumber = 0;
    int8_t InvertNull = 1;  // -1 when NULL sorts last
    // The part's bit in the NULL bitmap.
    int32_t NullByte = 0;
    uint8_t NullMask = 0;
  };

  void Build(TzdBaseKeyDescriptor* aDescriptor);
  // The comparison plan, when every part is an integer (a few at most).
  void BuildComparePlan();
  bool KeyFieldIsNull(const void* aKey, int32_t aIndex) const;
  int CompareParts(const TPart& aPart, const void* aKey1, const void* aKey2, bool aPartial, int32_t aPartialLen) const;

  TzdFieldsDescriptor* ckeFieldsDescriptor = nullptr;
  std::vector<std::unique_ptr<TzdCompositeKeyFieldEngine, TzdFreeDeleter>> ckeKeyFieldEngines;
  std::vector<TPart> ckeParts;
  TzdStringList ckeKeyFieldNames;
  int32_t ckeKeyFieldCount = 0;
  int32_t ckeKeyOffset = 0;
  bool ckeWithNulls = true;
};

class TzdNoNullCompKeyEngine : public TzdCompKeyEngine {
 public:
  ZD_DECLARE_CLASS(TzdNoNullCompKeyEngine, TzdCompKeyEngine)
  using TExceptionClass = EzdNoNullCompKeyEngineException;

  explicit TzdNoNullCompKeyEngine(TzdBaseKeyDescriptor* aDescriptor);
  // Every byte 0.
  void ClearKey(void* aKey) const override;
};

void zdsdKeyEngineCompStartup();
void zdsdKeyEngineCompShutdown();
extern const TzdUnit zdsdKeyEngineCompUnit;
