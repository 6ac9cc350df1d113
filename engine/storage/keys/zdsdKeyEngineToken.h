// Token keys: the keys of the full-text token indexes. They are not built
// from records but from the tokens (arrays of UTF-16 code units) that the
// full-text engine extracts, through InternalBuildKey; BuildKey builds
// nothing.
//
// Bit-array token key (M = the longest token; 2M + 4 bytes, 2M + 6 with a
// field number), little-endian:
//   0       2   segment number (UInt16; 0xFFFF for a segment-directory entry)
//   2       2   c: code units of the token kept (0 .. M)
//   4       2M  the first c units of the token, or those units reversed
//               (by code point: a surrogate pair keeps its own order)
//   4 + 2M  2   field number (Int16), only in a per-field index
// Main-index token key (2M + 2 bytes, 2M + 6 with a location):
//   0       2   c
//   2       2M  the first c units of the token
//   2 + 2M  4   location of the token (Int32), only with locations
//
// A token is cut to M units, one fewer when the last kept unit would be the
// high half of a surrogate pair. Keys are cleared before they are built: the
// units after the token are zero, so no stale memory reaches an index block.
// Tokens compare by a locale (one ICU collator per engine) or, without one,
// by their UTF-16 bytes in memory order (low byte first) and then by length;
// the location never takes part in the order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdDataDictionaryFulltext.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdBitArrayTokenKeyEngineException, EzdBaseKeyEngineException);
ZD_DECLARE_EXCEPTION(EzdMainIndexTokenKeyEngineException, EzdBaseKeyEngineException);

struct UCollator;

// The token key descriptors of the dictionary offer their settings through
// IzdBitArrayTokenKeySource and IzdMainIndexTokenKeySource
// (zdsdDataDictionaryFulltext.h).

// The units of a token kept in a key of at most aMaxTokenSize units.
int32_t zdTokenKeyUnits(std::u16string_view aToken, int32_t aMaxTokenSize);

class TzdBitArrayTokenKeyEngine : public TzdBaseKeyEngine {
 public:
  ZD_DECLARE_CLASS(TzdBitArrayTokenKeyEngine, TzdBaseKeyEngine)
  using TExceptionClass = EzdBitArrayTokenKeyEngineException;

  // The descriptor must offer bit-array token key settings whose key length
  // is the descriptor's (10004).
  explicit TzdBitArrayTokenKeyEngine(TzdBaseKeyDescriptor* aDescriptor);
  ~TzdBitArrayTokenKeyEngine() override;

  static void CheckValidDescriptor(TzdBaseKeyDescriptor* aDescriptor);

  const TzdBitArrayTokenKeySettings& GetSettings() const { return batkeSettings; }

  // Clears the key, then writes the segment, the token and (per field) the
  // field number.
  void InternalBuildKey(uint16_t aSegment, std::u16string_view aToken, int16_t aField, void* aKey) const;
  // Two tokens in the order of their keys' token parts: each cut as a key
  // cuts it, then compared by the engine's locale or by bytes. A reversed
  // index's tokens are compared in reading order here.
  int CompareTokenTexts(std::u16string_view aToken1, std::u16string_view aToken2) const;

  int32_t GetMaxFieldCount() const override { return 0; }
  int32_t GetFieldsOffset() const override { return 0; }
  void ClearKey(void* aKey) const override;
  // 12289 "BuildKey is not supported by TzdBitArrayTokenKeyEngine".
  uint32_t BuildKey(const void* aRecord, void* aKey, int64_t aRefNr, bool aIgnoreFilter) const override;
  using TzdBaseKeyEngine::CompareKey;
  // Segment, token, then (per field) field number; field count and partial
  // length take no part.
  int CompareKey(const void* aKey1, const void* aKey2, int32_t aFieldCount, int32_t aPartialLen) const override;
  // [segment (Integer), token (text; Null when empty), field (SmallInt, per
  // field only)]; a single element for 0 .. 2; 9999 otherwise.
  TzdKeyVariant KeyAsVariant(const void* aKey, int32_t aField) const override;

  bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const void* aData, TzdFieldType& aType,
                         int32_t& aSize, bool& aIsNull, const void*& aValue, uint32_t& aCodePage) const override;
  int32_t GetFieldFromName(std::u16string_view aFieldName) const override;
  IzdFieldDescriptor* GetFieldDescriptorIntf(int32_t aField) const override;

 private:
  TzdBitArrayTokenKeySettings batkeSettings;
  UCollator* batkeCollator = nullptr;  // owned; nil without a locale
};

class TzdMainIndexTokenKeyEngine : public TzdBaseKeyEngine {
 public:
  ZD_DECLARE_CLASS(TzdMainIndexTokenKeyEngine, TzdBaseKeyEngine)
  using TExceptionClass = EzdMainIndexTokenKeyEngineException;

  // The descriptor must offer main-index token key settings whose key
  // length is the descriptor's (10004). With a locale the engine keeps a
  // locale descriptor of that locale and flags.
  explicit TzdMainIndexTokenKeyEngine(TzdBaseKeyDescriptor* aDescriptor);
  ~TzdMainIndexTokenKeyEngine() override;

  static void CheckValidDescriptor(TzdBaseKeyDescriptor* aDescriptor);
  // Its index cannot be rebuilt from the records.
  static bool SupportsReindex() { return false; }

  const TzdMainIndexTokenKeySettings& GetSettings() const { return mitkeSettings; }
  TzdLocaleDescriptor* GetLocaleDescriptor() const { return mitkeLocaleDescriptor.get(); }

  // Clears the key, then writes the token and (with locations) the location.
  void InternalBuildKey(std::u16string_view aToken, int32_t aLocation, void* aKey) const;
  // Two tokens in the order of their keys (each cut as a key cuts it).
  int CompareTokenTexts(std::u16string_view aToken1, std::u16string_view aToken2) const;

  // 2 with locations, else 1.
  int32_t GetMaxFieldCount() const override { return mitkeSettings.IncludeLocation ? 2 : 1; }
  int32_t GetFieldsOffset() const override { return 0; }
  void ClearKey(void* aKey) const override;
  // 1: records have no key here (the full-text engine keeps the index).
  uint32_t BuildKey(const void* aRecord, void* aKey, int64_t aRefNr, bool aIgnoreFilter) const override;
  using TzdBaseKeyEngine::CompareKey;
  // The tokens, each cut to aPartialLen units when that is above 0; the
  // location never takes part.
  int CompareKey(const void* aKey1, const void* aKey2, int32_t aFieldCount, int32_t aPartialLen) const override;
  // -1 or 0: the token (Null when empty or without a key); 1: the location
  // (with locations); anything else 9999.
  TzdKeyVariant KeyAsVariant(const void* aKey, int32_t aField) const override;

  // "Token" (0) and "Location" (1, with locations only).
  bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const void* aData, TzdFieldType& aType,
                         int32_t& aSize, bool& aIsNull, const void*& aValue, uint32_t& aCodePage) const override;
  int32_t GetFieldFromName(std::u16string_view aFieldName) const override;
  IzdFieldDescriptor* GetFieldDescriptorIntf(int32_t aField) const override;

 private:
  // The two key fields as field descriptions.
  class TKeyField : public IzdFieldDescriptor {
   public:
    TKeyField(const TzdMainIndexTokenKeyEngine& aEngine, std::u16string aName, TzdFieldType aType, int32_t aUnits)
        : kfEngine(aEngine), kfName(std::move(aName)), kfType(aType), kfUnits(aUnits) {}
    int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override;
    int32_t AddRef() override { return -1; }
    int32_t Release() override { return -1; }
    const std::u16string& GetName() const override { return kfName; }
    TzdFieldType GetFieldType() const override { return kfType; }
    int32_t GetUnits() const override { return kfUnits; }
    int32_t GetDecPl() const override { return 0; }
    TzdLocaleDescriptor* GetUsedLocaleDescriptor() const override { return kfEngine.GetLocaleDescriptor(); }
    uint32_t GetUsedStorageCodePage() const override { return 0; }

   private:
    const TzdMainIndexTokenKeyEngine& kfEngine;
    std::u16string kfName;
    TzdFieldType kfType;
    int32_t kfUnits;
  };

  int32_t LocationOffset() const { return GetKeyLength() - 4; }

  TzdMainIndexTokenKeySettings mitkeSettings;
  std::unique_ptr<TzdLocaleDescriptor, TzdFreeDeleter> mitkeLocaleDescriptor;
  UCollator* mitkeCollator = nullptr;  // owned; nil without a locale
  TKeyField mitkeTokenField;
  TKeyField mitkeLocationField;
};

void zdsdKeyEngineTokenStartup();
void zdsdKeyEngineTokenShutdown();
extern const TzdUnit zdsdKeyEngineTokenUnit;
