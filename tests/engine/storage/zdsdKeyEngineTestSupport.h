// A table to build keys on, records, keys and a stand-in key filter for the
// tests of the key engines.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/storage/index/zdsdBookmarkHandling.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "engine/storage/keys/zdsdKeyEngineComp.h"
#include "engine/storage/keys/zdsdKeyEngineRef.h"
#include "engine/storage/keys/zdsdKeyEngineToken.h"
#include "engine/storage/keys/zdsdKeyEngines.h"
#include "engine/storage/keys/zdsdKeyFieldEngineBase.h"
#include "tests/engine/dictionary/zdsdDictionaryTestSupport.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"

namespace zd_keytest {

using TRecord = std::vector<uint8_t>;
using TKeyEnginePtr = std::unique_ptr<TzdBaseKeyEngine, TzdFreeDeleter>;

// A table whose indexes carry the keys under test.
struct TKeyTable : zd_test::TTable {
  // The key of a new index (aKeyClass nil: a composite key).
  template <class TKey = TzdCompKeyDescriptor>
  TKey& NewKey(const TzdDictionaryItemClassInfo* aKeyClass = nullptr) {
    TzdIndexDescriptor* index =
        Indices().AddIndex(u"Idx" + zdIntToStr(Indices().GetIndexCount()), 0, idAll, u"", aKeyClass);
    return *dynamic_cast<TKey*>(index->GetKeyDescriptor());
  }
  TRecord NewRecord() {
    TRecord record(static_cast<size_t>(Fields().GetRecordLength()));
    Fields().InitRecord(record.data());
    return record;
  }
  void Set(TRecord& aRecord, int32_t aField, const TzdVariant& aValue) {
    Fields().fsdSetFieldByIndexAsVariant(aRecord.data(), aField, aValue);
  }
  // A record with field 0 set to aValue (Null leaves it NULL).
  TRecord Record(const TzdVariant& aValue) {
    TRecord record = NewRecord();
    if (!aValue.IsNull()) Set(record, 0, aValue);
    return record;
  }
};

inline TKeyEnginePtr MakeEngine(TzdBaseKeyDescriptor& aDescriptor) {
  return TKeyEnginePtr(TzdBaseKeyEngine::CreateFor(&aDescriptor));
}

// A key of an engine, returned to its pool at the end.
class TKey {
 public:
  explicit TKey(const TzdBaseKeyEngine& aEngine) : kEngine(&aEngine), kKey(aEngine.AllocKey()) {}
  TKey(const TKey&) = delete;
  TKey(TKey&& aOther) noexcept : kEngine(aOther.kEngine), kKey(std::exchange(aOther.kKey, nullptr)) {}
  ~TKey() {
    if (kKey != nullptr) kEngine->FreeKey(kKey);
  }
  void* Get() const { return kKey; }
  uint8_t* Bytes() const { return static_cast<uint8_t*>(kKey); }

 private:
  const TzdBaseKeyEngine* kEngine;
  void* kKey;
};

// The key of a record (filters ignored); the test fails when it cannot be
// built.
inline TKey KeyOf(const TzdBaseKeyEngine& aEngine, const TRecord& aRecord, int64_t aRefNr = 0) {
  TKey key(aEngine);
  EXPECT_EQ(aEngine.BuildKey(aRecord.data(), key.Get(), aRefNr, true), 0u);
  return key;
}

// Token key descriptors (until the dictionary has its own): they give their
// settings to the token key engines and size the keys from them.
class TzdBitArrayTokenKeyDescriptor : public TzdBaseKeyDescriptor, public IzdBitArrayTokenKeySource {
 public:
  ZD_DECLARE_CLASS(TzdBitArrayTokenKeyDescriptor, TzdBaseKeyDescriptor)
  explicit TzdBitArrayTokenKeyDescriptor(TzdPersistent* aParent) : TzdBaseKeyDescriptor(aParent) {}
  int32_t GetKeyLen() const override { return 2 * Settings.MaxTokenSize + 4 + (Settings.PerFieldIndex ? 2 : 0); }
  TzdBitArrayTokenKeySettings GetBitArrayTokenKeySettings() const override { return Settings; }
  TzdBitArrayTokenKeySettings Settings;
};

class TzdMainIndexTokenKeyDescriptor : public TzdBaseKeyDescriptor, public IzdMainIndexTokenKeySource {
 public:
  ZD_DECLARE_CLASS(TzdMainIndexTokenKeyDescriptor, TzdBaseKeyDescriptor)
  explicit TzdMainIndexTokenKeyDescriptor(TzdPersistent* aParent) : TzdBaseKeyDescriptor(aParent) {}
  int32_t GetKeyLen() const override { return 2 * Settings.MaxTokenSize + 2 + (Settings.IncludeLocation ? 4 : 0); }
  TzdMainIndexTokenKeySettings GetMainIndexTokenKeySettings() const override { return Settings; }
  TzdMainIndexTokenKeySettings Settings;
};

// A filter that lets through the records whose field 0 (an Int32) is even;
// it records that it was switched on.
class TEvenFilter final : public IzdFilterEngine {
 public:
  explicit TEvenFilter(IzdFieldsSource* aSource) : Source(aSource) { ++Made; }
  bool MatchesBuffer(const void* aBuffer) override {
    TzdFieldType type;
    int32_t size = 0;
    bool isNull = true;
    const void* value = nullptr;
    uint32_t codePage = 0;
    if (!Source->GetFieldForFilter(0, u"", aBuffer, type, size, isNull, value, codePage) || isNull) return false;
    int32_t v = 0;
    std::memcpy(&v, value, 4);
    return v % 2 == 0;
  }
  bool GetActive() const override { return Active; }
  uint32_t ActivateFilter(uint32_t aFilterID) override {
    if (aFilterID != 0) return 10050;
    Active = true;
    return 0;
  }
  void FreeFilter() override {
    ++Freed;
    delete this;
  }

  IzdFieldsSource* Source;
  bool Active = false;
  ~TEvenFilter() = default;
  static inline int Made = 0;
  static inline int Freed = 0;
};

// The filter descriptor the stand-in filter is made for.
class TzdEvenFilterDescriptor : public TzdBaseFilterDescriptor {
  ZD_DECLARE_CLASS(TzdEvenFilterDescriptor, TzdBaseFilterDescriptor)

 public:
  TzdEvenFilterDescriptor() = default;
};

inline IzdFilterEngine* MakeEvenFilter(TzdBaseFilterDescriptor*, IzdFieldsSource* aSource) {
  return new TEvenFilter(aSource);
}

// Installs the stand-in filter factory for a scope.
class TFilterFactoryScope {
 public:
  TFilterFactoryScope() : fPrevious(zdSetFilterEngineFactory(&MakeEvenFilter)) {}
  ~TFilterFactoryScope() { zdSetFilterEngineFactory(fPrevious); }

 private:
  TzdFilterEngineFactory fPrevious;
};

}  // namespace zd_keytest
