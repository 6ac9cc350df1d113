/*
 * Resolves, checks, compares and streams the locale settings of dictionary items, and finds which
 * settings apply to an item that has none of its own. Locale ids are resolved when a descriptor is
 * constructed or given a locale, so the stored id is concrete or 0. CheckValid for a build records
 * the locale's sort version, streaming carries it along, and
 * CurrentLocaleVersionEqualToBuildVersion later compares it with a lazily fetched current one. The
 * localized item owns at most one descriptor; lookups take that one or climb through the parents,
 * and between ActivateCache and the end of caching they return the captured result.
 */
#include "engine/dictionary/zdsdDataDictionary_Locale.h"

#include "engine/base/zdllMemoryManager.h"

namespace {

// Descriptors copy this value when they resolve a locale, so changing it later leaves existing
// descriptors as they are. It is a lone number that guards no other data, which is why relaxed
// ordering is enough.
std::atomic<uint32_t> gDescriptorDefaultLocale{1036};

constexpr int32_t kPeerWithLocales = 20000;
constexpr int32_t kPeerWithSortVersions = 30900;
constexpr int32_t kLocaleBlockVersion = 1;
// Goes into Size when a build version is read back, because the stream does not carry that field.
constexpr uint32_t kRecordSize = 32;

// What a locale id given to a descriptor stands for.
uint32_t ResolveLocale(uint32_t aLocale) {
  // 0 means no locale and has to leave before the conversion. With the initial setting, either
  // default pseudo id gives 1036.
  if (aLocale == 0) return 0;
  if (aLocale == kzdLocaleUserDefault || aLocale == kzdLocaleSystemDefault) return zdDescriptorDefaultLocale();
  return zdConvertDefaultLocale(aLocale);
}

// Size is left out of the comparison, since it describes the record and not the sorting rules.
bool SameVersion(const TzdNLSVersionInfo& a, const TzdNLSVersionInfo& b) {
  return a.NLSVersion == b.NLSVersion && a.DefinedVersion == b.DefinedVersion && a.EffectiveId == b.EffectiveId &&
         zdIsEqualGUID(a.CustomVersion, b.CustomVersion);
}

}  // namespace

uint32_t zdDescriptorDefaultLocale() { return gDescriptorDefaultLocale.load(std::memory_order_relaxed); }

bool zdSetDescriptorDefaultLocale(uint32_t aLocale) {
  // The check precedes the store, so a refused locale leaves the former default in force.
  if (zdLocaleIcuName(aLocale) == nullptr) return false;
  gDescriptorDefaultLocale.store(aLocale, std::memory_order_relaxed);
  return true;
}

// ---------------------------------------------------------------------------
// TzdLocaleDescriptor

TzdStringList** TzdLocaleDescriptor::GetList() {
  // The slot is shared by the whole class and starts as a constant null, so it does not depend on
  // the order of static initialisation. Its address is returned so that the caller can fill it.
  static TzdStringList* list = nullptr;
  return &list;
}

TzdLocaleDescriptor::TzdLocaleDescriptor(TzdPersistent* aParent)
    : TzdDictionaryItem(aParent), ldLocale(ResolveLocale(kzdLocaleSystemDefault)) {}

// The atomic holds a plain owning pointer, so it must be freed by hand.
TzdLocaleDescriptor::~TzdLocaleDescriptor() { delete ldNLSVersionInfoCurrent.exchange(nullptr); }

void TzdLocaleDescriptor::SetLocale(uint32_t aValue) {
  CheckReadOnly();
  ldLocale = ResolveLocale(aValue);
  // The fetched version belongs to the former locale and would give a wrong comparison if kept;
  // the next comparison fetches a new one. No other thread may be comparing at this moment, as it
  // could still be using the freed record.
  delete ldNLSVersionInfoCurrent.exchange(nullptr);
  NoteChange();
}

// Takes the field by reference so that the five option setters share one read-only check.
void TzdLocaleDescriptor::SetOption(bool& aOption, bool aValue) {
  CheckReadOnly();
  aOption = aValue;
}

void TzdLocaleDescriptor::SetIgnoreKanaType(bool aValue) { SetOption(ldIgnoreKanaType, aValue); }
void TzdLocaleDescriptor::SetIgnoreNonSpace(bool aValue) { SetOption(ldIgnoreNonSpace, aValue); }
void TzdLocaleDescriptor::SetIgnoreSymbols(bool aValue) { SetOption(ldIgnoreSymbols, aValue); }
void TzdLocaleDescriptor::SetIgnoreWidth(bool aValue) { SetOption(ldIgnoreWidth, aValue); }
void TzdLocaleDescriptor::SetUseStringSort(bool aValue) { SetOption(ldUseStringSort, aValue); }

void TzdLocaleDescriptor::SetOverrideStorageCodepage(uint16_t aValue) {
  CheckReadOnly();
  ldOverrideStorageCodepage = aValue;
  NoteChange();
}

uint32_t TzdLocaleDescriptor::GetFlags() const {
  uint32_t flags = 0;
  if (ldIgnoreKanaType) flags |= kzdNormIgnoreKanaType;
  if (ldIgnoreNonSpace) flags |= kzdNormIgnoreNonSpace;
  if (ldIgnoreSymbols) flags |= kzdNormIgnoreSymbols;
  if (ldIgnoreWidth) flags |= kzdNormIgnoreWidth;
  if (ldUseStringSort) flags |= kzdSortStringSort;
  return flags;
}

// Replaces all five options at once: a missing bit switches its option off, so 0 clears them all.
void TzdLocaleDescriptor::SetFlags(uint32_t aValue) {
  CheckReadOnly();
  ldIgnoreKanaType = (aValue & kzdNormIgnoreKanaType) != 0;
  ldIgnoreNonSpace = (aValue & kzdNormIgnoreNonSpace) != 0;
  ldIgnoreSymbols = (aValue & kzdNormIgnoreSymbols) != 0;
  ldIgnoreWidth = (aValue & kzdNormIgnoreWidth) != 0;
  ldUseStringSort = (aValue & kzdSortStringSort) != 0;
}

uint32_t TzdLocaleDescriptor::GetCompareCodepage() const {
  if (ldLocale == 0) return 0;
  // The fallback of -1 keeps an unknown locale apart from one whose code page is reported as 0,
  // which is passed on as a valid result.
  const int32_t codePage = zdLocaleCodePage(ldLocale, -1);
  if (codePage < 0) {
    throw EzdLocaleDescriptorException(10043, u"Locale not supported/installed: %d", {ldLocale});
  }
  return static_cast<uint32_t>(codePage);
}

uint32_t TzdLocaleDescriptor::GetStorageCodepage() const {
  // An override such as 1252 is returned without looking at the locale, so the unknown-locale
  // exception can only arise when the override is 0.
  return ldOverrideStorageCodepage != 0 ? ldOverrideStorageCodepage : GetCompareCodepage();
}

bool TzdLocaleDescriptor::CurrentLocaleVersionEqualToBuildVersion() const {
  if (ldLocale == 0 || !ldNLSVersionInfoBuild) return true;
  TzdNLSVersionInfo* current = ldNLSVersionInfoCurrent.load(std::memory_order_acquire);
  if (current == nullptr) {
    auto* fresh = new TzdNLSVersionInfo;
    zdGetNLSVersion(ldLocale, *fresh);
    TzdNLSVersionInfo* expected = nullptr;
    // Several threads may get here with a record each, but only one is installed. On failure the
    // exchange puts the winner's pointer into expected, so the loser frees its own copy and uses
    // that one. The acquire and release ordering makes the record's contents visible along with
    // the pointer.
    if (ldNLSVersionInfoCurrent.compare_exchange_strong(expected, fresh, std::memory_order_acq_rel)) {
      current = fresh;
    } else {
      delete fresh;
      current = expected;
    }
  }
  return SameVersion(*current, *ldNLSVersionInfoBuild);
}

void TzdLocaleDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // Refused before anything is written, so the stream holds no partial item.
  if (aClientVersion < kPeerWithLocales) throw EzdLocaleDescriptorException(12039);
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  // A peer at 25000 gets body version 1, without the sort version; one at 30900 gets version 2,
  // unless the switch forces 1. The order of the writes below must match LoadFromReader.
  const int32_t version = (aClientVersion < kPeerWithSortVersions || zdDisable30900LocaleFixes()) ? 1 : 2;
  aWriter.WriteInteger(version);
  aWriter.WriteInteger(static_cast<int32_t>(ldLocale));
  aWriter.WriteBoolean(ldIgnoreKanaType);
  aWriter.WriteBoolean(ldIgnoreNonSpace);
  aWriter.WriteBoolean(ldIgnoreSymbols);
  aWriter.WriteBoolean(ldIgnoreWidth);
  aWriter.WriteBoolean(ldUseStringSort);
  aWriter.WriteInteger(static_cast<int32_t>(ldOverrideStorageCodepage));
  if (version == 2) {
    aWriter.WriteBoolean(ldNLSVersionInfoBuild != nullptr);
    if (ldNLSVersionInfoBuild) {
      aWriter.WriteInteger(static_cast<int32_t>(ldNLSVersionInfoBuild->NLSVersion));
      aWriter.WriteInteger(static_cast<int32_t>(ldNLSVersionInfoBuild->DefinedVersion));
      aWriter.WriteInteger(static_cast<int32_t>(ldNLSVersionInfoBuild->EffectiveId));
      aWriter.WriteGuid(ldNLSVersionInfoBuild->CustomVersion);
    }
  }
}

void TzdLocaleDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) throw EzdLocaleDescriptorException(15498);
  ldVersion = version;
  ldLocale = static_cast<uint32_t>(aReader.ReadInteger());
  ldIgnoreKanaType = aReader.ReadBoolean();
  ldIgnoreNonSpace = aReader.ReadBoolean();
  ldIgnoreSymbols = aReader.ReadBoolean();
  ldIgnoreWidth = aReader.ReadBoolean();
  ldUseStringSort = aReader.ReadBoolean();
  const int32_t codePage = aReader.ReadInteger();
  // Checked before narrowing to 16 bits, where 65537 would otherwise silently become 1.
  if (codePage < 0 || codePage > 0xFFFF) throw EzdLocaleDescriptorException(15498);
  ldOverrideStorageCodepage = static_cast<uint16_t>(codePage);
  NoteChange();
  delete ldNLSVersionInfoCurrent.exchange(nullptr);
  // A version 1 body has no presence flag, so the version test must come first; reading a flag
  // there would consume data that belongs to whatever follows.
  if (version == 2 && aReader.ReadBoolean()) {
    // Filled in a local and moved in only after the last read, so a failing read never installs a
    // half-filled record.
    auto build = std::make_unique<TzdNLSVersionInfo>();
    build->Size = kRecordSize;
    build->NLSVersion = static_cast<uint32_t>(aReader.ReadInteger());
    build->DefinedVersion = static_cast<uint32_t>(aReader.ReadInteger());
    build->EffectiveId = static_cast<uint32_t>(aReader.ReadInteger());
    build->CustomVersion = aReader.ReadGuid();
    ldNLSVersionInfoBuild = std::move(build);
  } else {
    ldNLSVersionInfoBuild.reset();
  }
}

void TzdLocaleDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  if (ldLocale != 0 && !zdIsLocaleAvailable(ldLocale)) {
    throw EzdLocaleDescriptorException(10043, u"Locale not supported/installed: %d", {ldLocale});
  }
  if (ldOverrideStorageCodepage != 0 && !zdIsCodePageAvailable(ldOverrideStorageCodepage)) {
    throw EzdLocaleDescriptorException(10043, u"Invalid codepage: %d", {ldOverrideStorageCodepage});
  }
  // A check outside a build leaves the recorded sort version untouched.
  if (!aForBuild) return;
  if (ldLocale != 0 && !zdDisable30900LocaleFixes()) {
    if (!ldNLSVersionInfoBuild) ldNLSVersionInfoBuild = std::make_unique<TzdNLSVersionInfo>();
    zdGetNLSVersion(ldLocale, *ldNLSVersionInfoBuild);
  } else {
    // Without a record, CurrentLocaleVersionEqualToBuildVersion answers true.
    ldNLSVersionInfoBuild.reset();
  }
}

bool TzdLocaleDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdLocaleDescriptor*>(aItem);
  // The recorded sort version is not compared, so descriptors that differ only in the build they
  // come from count as equal.
  return other != nullptr && ldLocale == other->ldLocale && GetFlags() == other->GetFlags() &&
         ldOverrideStorageCodepage == other->ldOverrideStorageCodepage;
}

// ---------------------------------------------------------------------------
// TzdLocalizedDictionaryItem

TzdLocalizedDictionaryItem::TzdLocalizedDictionaryItem(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {}

TzdLocalizedDictionaryItem::~TzdLocalizedDictionaryItem() = default;

TzdLocaleDescriptor* TzdLocalizedDictionaryItem::AddLocaleDescriptor(const TzdDictionaryItemClassInfo* aLocaleClass) {
  CheckReadOnly();
  const TzdDictionaryItemClassInfo& localeClass =
      aLocaleClass != nullptr ? *aLocaleClass : TzdLocaleDescriptor::ClassInfo();
  // Tested before the old descriptor is dropped, so a wrong class changes nothing; the static_cast
  // below also relies on it.
  if (!localeClass.InheritsFrom(&TzdLocaleDescriptor::ClassInfo())) zdRaiseInvalidCast();
  ldiLocaleDescriptor.reset();
  ldiLocaleDescriptor.reset(static_cast<TzdLocaleDescriptor*>(localeClass.CreateItem(this)));
  NoteChange();
  return ldiLocaleDescriptor.get();
}

void TzdLocalizedDictionaryItem::RemoveLocaleDescriptor() {
  CheckReadOnly();
  ldiLocaleDescriptor.reset();
  NoteChange();
}

TzdLocaleDescriptor* TzdLocalizedDictionaryItem::GetUsedLocaleDescriptor() const {
  // While caching, the captured pointer wins even over the own descriptor. It does not own its
  // target, which must outlive the caching.
  if (GetCacheActive()) return ldiCachedLocaleDescriptor;
  if (ldiLocaleDescriptor) return ldiLocaleDescriptor.get();
  return FindInheritedLocaleDescriptor();
}

// The search starts at the parent. For a field under a table, the table's
// FindRelatedDescriptorOfType returns its own descriptor or repeats the search one level higher.
// The const_cast only serves to pass this item as the asker.
TzdLocaleDescriptor* TzdLocalizedDictionaryItem::FindInheritedLocaleDescriptor() const {
  auto* above = FindParentOfType<TzdDictionaryItem>();
  if (above == nullptr) return nullptr;
  TzdDictionaryItem* found = nullptr;
  auto* self = const_cast<TzdLocalizedDictionaryItem*>(this);
  if (!above->FindRelatedDescriptorOfType(TzdLocaleDescriptor::ClassInfo(), found, self)) return nullptr;
  // The parent may answer true and still leave found null; the cast then yields null, meaning no
  // locale.
  return dynamic_cast<TzdLocaleDescriptor*>(found);
}

uint32_t TzdLocalizedDictionaryItem::GetUsedStorageCodePage() const {
  if (GetCacheActive()) return ldiCachedStorageCodePage;
  const TzdLocaleDescriptor* used = GetUsedLocaleDescriptor();
  return used != nullptr ? used->GetStorageCodepage() : 0;
}

void TzdLocalizedDictionaryItem::ActivateCache() {
  if (!GetCacheActive()) {
    // Captured before the base call, because once the cache is active GetUsedLocaleDescriptor
    // returns this very field. A repeated activation keeps the first capture.
    ldiCachedLocaleDescriptor = GetUsedLocaleDescriptor();
    ldiCachedStorageCodePage = ldiCachedLocaleDescriptor != nullptr ? ldiCachedLocaleDescriptor->GetStorageCodepage() : 0;
  }
  TzdDictionaryItem::ActivateCache();
}

bool TzdLocalizedDictionaryItem::FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                                             TzdDictionaryItem* aFrom) {
  if (aType.InheritsFrom(&TzdLocaleDescriptor::ClassInfo())) {
    aDescriptor = GetUsedLocaleDescriptor();
    // True even when the descriptor is null: the lookup has already been through the parents, so
    // the question is settled.
    return true;
  }
  return TzdDictionaryItem::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
}

void TzdLocalizedDictionaryItem::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  // Only the own descriptor is checked here; an inherited one belongs to an item above.
  if (ldiLocaleDescriptor) ldiLocaleDescriptor->CheckValid(aForBuild);
}

bool TzdLocalizedDictionaryItem::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdLocalizedDictionaryItem*>(aItem);
  if (other == nullptr) return false;
  const TzdLocaleDescriptor* mine = ldiLocaleDescriptor.get();
  const TzdLocaleDescriptor* theirs = other->ldiLocaleDescriptor.get();
  // With at least one side null, they are equal only if both are. Own descriptors are compared,
  // not the used ones, so inheriting a locale differs from owning an identical one.
  if (mine == nullptr || theirs == nullptr) return mine == theirs;
  return mine->IsEqual(theirs);
}

void TzdLocalizedDictionaryItem::WriteLocaleDescriptor(TzdWriter& aWriter, int32_t aClientVersion) const {
  if (aClientVersion < kPeerWithLocales) throw EzdLocaleizedDictionaryItemException(12039);
  aWriter.WriteInteger(kLocaleBlockVersion);
  aWriter.WriteBoolean(ldiLocaleDescriptor != nullptr);
  if (ldiLocaleDescriptor) {
    // The class name goes first so that the reader can create the same derived class before
    // loading its body.
    aWriter.WriteString(ldiLocaleDescriptor->ClassName());
    ldiLocaleDescriptor->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzdLocalizedDictionaryItem::ReadLocaleDescriptor(TzdReader& aReader) {
  if (aReader.ReadInteger() != kLocaleBlockVersion) throw EzdLocaleizedDictionaryItemException(15498);
  ldiLocaleDescriptor.reset();
  if (!aReader.ReadBoolean()) return;
  const std::u16string className = aReader.ReadString();
  const auto& localeClass = FindClassOrFail<TzdDictionaryItemClassInfo, EzdLocaleizedDictionaryItemException>(
      TzdLocaleDescriptor::ClassInfo(), className, u"LocaleDescriptor");
  // Holds the new item until its type is confirmed, so the exception below frees it.
  TzdItemPtr<TzdDictionaryItem> item(localeClass.CreateItem(this));
  auto* locale = dynamic_cast<TzdLocaleDescriptor*>(item.get());
  if (locale == nullptr) throw EzdLocaleizedDictionaryItemException(15499);
  item.release();
  ldiLocaleDescriptor.reset(locale);
  NoteChange();
  // The item already owns the descriptor here, so a read that throws does not leak it.
  locale->LoadFromReader(aReader);
}
