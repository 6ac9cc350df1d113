// Locale descriptors: how the text of a table, a field or a key field is
// compared (a Windows locale id and the string-compare options) and in which
// code page its 8-bit text is stored, with the sort version of the locale
// recorded when the table was built, so that an index built under other
// sorting rules is recognised later. Items that can carry a locale derive from
// TzdLocalizedDictionaryItem; an item without one of its own uses the
// nearest one above it (field, then table, then dictionary).
//
// Locale ids are Windows LCIDs; collation and sort versions come from ICU
// through the foundation (zdllUtils.h), so the sort version changes with the
// ICU the engine runs on.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary_Items.h"

class TzdLocaleDescriptor;

ZD_DECLARE_EXCEPTION(EzdLocaleDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdLocaleizedDictionaryItemException, EzdDictionaryItemException);

// The locale a new locale descriptor gets, and what the default pseudo ids
// (0x0400, 0x0800) stand for in a descriptor: an engine setting, 1036 unless
// configured, never the machine's locale, so that dictionaries built in code
// are the same on every machine. Setting refuses (false) a locale the engine
// does not know.
uint32_t zdDescriptorDefaultLocale();
bool zdSetDescriptorDefaultLocale(uint32_t aLocale);

// String-compare flags packed by TzdLocaleDescriptor::GetFlags.
inline constexpr uint32_t kzdLocaleFlagMask = kzdNormIgnoreKanaType | kzdNormIgnoreNonSpace | kzdNormIgnoreSymbols |
                                               kzdNormIgnoreWidth | kzdSortStringSort;

class TzdLocaleDescriptor : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdLocaleDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  // The descriptor default locale, every option off, no code-page override.
  explicit TzdLocaleDescriptor(TzdPersistent* aParent);
  ~TzdLocaleDescriptor() override;

  // 0: no locale.
  uint32_t GetLocale() const { return ldLocale; }
  // CheckReadOnly; 0 stays 0, the default pseudo ids become the descriptor
  // default locale, a neutral id its language's default locale.
  void SetLocale(uint32_t aValue);
  bool GetIgnoreKanaType() const { return ldIgnoreKanaType; }
  void SetIgnoreKanaType(bool aValue);
  bool GetIgnoreNonSpace() const { return ldIgnoreNonSpace; }
  void SetIgnoreNonSpace(bool aValue);
  bool GetIgnoreSymbols() const { return ldIgnoreSymbols; }
  void SetIgnoreSymbols(bool aValue);
  bool GetIgnoreWidth() const { return ldIgnoreWidth; }
  void SetIgnoreWidth(bool aValue);
  bool GetUseStringSort() const { return ldUseStringSort; }
  void SetUseStringSort(bool aValue);
  // 0: the locale's code page.
  uint16_t GetOverrideStorageCodepage() const { return ldOverrideStorageCodepage; }
  void SetOverrideStorageCodepage(uint16_t aValue);
  // Kept in memory only: neither streamed nor compared.
  bool GetIsDefaultStringLiteralLocale() const { return ldIsDefaultStringLiteralLocale; }
  void SetIsDefaultStringLiteralLocale(bool aValue) { ldIsDefaultStringLiteralLocale = aValue; }
  // The five options as string-compare flags; setting ignores other bits.
  uint32_t GetFlags() const;
  void SetFlags(uint32_t aValue);

  // The locale's ANSI code page (0 without a locale); an unknown locale
  // fails with 10043.
  uint32_t GetCompareCodepage() const;
  // The override, else the compare code page.
  uint32_t GetStorageCodepage() const;
  // The version of the body last read (1 or 2).
  int32_t GetVersion() const { return ldVersion; }
  // The sort version recorded at build time, or nil.
  const TzdNLSVersionInfo* GetBuildVersion() const { return ldNLSVersionInfoBuild.get(); }
  // True without a locale or without a recorded build version; otherwise
  // whether the system's current sort version of the locale (fetched once)
  // equals the recorded one.
  bool CurrentLocaleVersionEqualToBuildVersion() const;

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // 10043 for a locale or override code page the engine does not know; when
  // building, records the locale's current sort version (or drops it without
  // a locale or with the switch Disable30900LocaleFixes).
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  void SetOption(bool& aOption, bool aValue);

  int32_t ldVersion = 2;
  uint32_t ldLocale = 0;
  bool ldIgnoreKanaType = false;
  bool ldIgnoreNonSpace = false;
  bool ldIgnoreSymbols = false;
  bool ldIgnoreWidth = false;
  bool ldUseStringSort = false;
  uint16_t ldOverrideStorageCodepage = 0;
  bool ldIsDefaultStringLiteralLocale = false;
  // Installed once by the first caller that needs it (compare-and-exchange;
  // a caller that loses the race frees its copy).
  mutable std::atomic<TzdNLSVersionInfo*> ldNLSVersionInfoCurrent{nullptr};
  std::unique_ptr<TzdNLSVersionInfo> ldNLSVersionInfoBuild;
};

class TzdLocalizedDictionaryItem : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdLocalizedDictionaryItem, TzdDictionaryItem)

  explicit TzdLocalizedDictionaryItem(TzdPersistent* aParent);
  ~TzdLocalizedDictionaryItem() override;

  // The item's own locale descriptor, or nil.
  TzdLocaleDescriptor* GetLocaleDescriptor() const { return ldiLocaleDescriptor.get(); }
  // CheckReadOnly; replaces the own descriptor by a new one of aLocaleClass
  // (nil: TzdLocaleDescriptor).
  TzdLocaleDescriptor* AddLocaleDescriptor(const TzdDictionaryItemClassInfo* aLocaleClass = nullptr);
  void RemoveLocaleDescriptor();

  // The own descriptor, else the nearest one above; while caching, the one
  // captured when caching began.
  virtual TzdLocaleDescriptor* GetUsedLocaleDescriptor() const;
  // What the items above answer for TzdLocaleDescriptor, or nil.
  virtual TzdLocaleDescriptor* FindInheritedLocaleDescriptor() const;
  // The locale block of the item's body: 12039 for a peer below 20000.
  virtual void WriteLocaleDescriptor(TzdWriter& aWriter, int32_t aClientVersion) const;
  virtual void ReadLocaleDescriptor(TzdReader& aReader);
  // The used descriptor's storage code page, 0 without one.
  uint32_t GetUsedStorageCodePage() const;

  void ActivateCache() override;
  // A request for a locale descriptor is answered with the used one.
  bool FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                   TzdDictionaryItem* aFrom) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdItemPtr<TzdLocaleDescriptor> ldiLocaleDescriptor;
  TzdLocaleDescriptor* ldiCachedLocaleDescriptor = nullptr;
  uint32_t ldiCachedStorageCodePage = 0;
};
