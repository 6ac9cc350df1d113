// The leaves of the full-text descriptor tree: the token filter kinds, the
// token index kinds, the token keys and the bit-array storage handlers.
#include <algorithm>
#include <limits>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionaryFulltext.h"

namespace {

// Each class level writes its own version integer after its parent's part and before its own
// fields, and the loaders read in the same order. The constant is shared by nearly all levels
// here, so raising it changes what each of them writes. A level whose format changes alone needs
// its own number, as the main-index token key has with 1 and 2.
constexpr int32_t kLevelVersion = 1;
// Peers from this version on read a main-index token key with locations.
constexpr int32_t kPeerWithKeyLocations = 20700;
// The flag a main-index token index adds to its key's flags for IgnoreCase.
constexpr uint32_t kIgnoreCaseFlag = 1;

// Two absent items count as equal and one absent item as a difference. Only when both are present
// does the comparison go to the first item's IsEqual.
bool SameItems(const TzdDictionaryItem* a, const TzdDictionaryItem* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return a->IsEqual(b);
}

// Pulls a size into the permitted range instead of refusing it. The bit-array token index uses it
// both in its setter and in its loader, so its size is in range whichever way it came in. The key
// descriptors don't use it.
int32_t ClampTokenSize(int32_t aValue) { return std::clamp(aValue, kzdMinTokenSize, kzdMaxTokenSize); }

// 2 × aMaxTokenSize + aExtra, a negative size counting as 0, within 32 bits.
int32_t TokenKeyLength(int32_t aMaxTokenSize, int32_t aExtra) {
  // The sum is made in 64 bits because doubling a large size overflows 32: 1,500,000,000 gives
  // 3,000,000,000, which is then cut to 2,147,483,647. A size of 30 with 6 extra gives 66, and a
  // size of -5 with 4 extra gives 4.
  const int64_t length = 2 * static_cast<int64_t>(std::max(aMaxTokenSize, 0)) + aExtra;
  return static_cast<int32_t>(std::min<int64_t>(length, std::numeric_limits<int32_t>::max()));
}

// The used locale descriptor's locale and flags, 0 and 0 without one.
void LocaleAndFlagsOf(const TzdLocalizedDictionaryItem& aItem, uint32_t& aLocale, uint32_t& aFlags) {
  const TzdLocaleDescriptor* locale = aItem.GetUsedLocaleDescriptor();
  aLocale = locale != nullptr ? locale->GetLocale() : 0;
  aFlags = locale != nullptr ? locale->GetFlags() : 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// Separator filters

TzdBaseSeparatorTokenFilterDescriptor::TzdBaseSeparatorTokenFilterDescriptor(TzdPersistent* aParent)
    : TzdBaseTokenFilterDescriptor(aParent) {}

// As in the other setters, CheckReadOnly comes before the assignment, so a change it refuses
// leaves the field as it was.
void TzdBaseSeparatorTokenFilterDescriptor::SetSeparatorDistance(int32_t aValue) {
  CheckReadOnly();
  bstfsSeparatorDistance = aValue;
}

// The parent's part goes first, then this level's version, then its field. LoadFromReader must
// take them in exactly this order, since the values are written without names and a swapped pair
// would be read as each other.
void TzdBaseSeparatorTokenFilterDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  aWriter.WriteInteger(bstfsSeparatorDistance);
}

void TzdBaseSeparatorTokenFilterDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseTokenFilterDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  bstfsSeparatorDistance = aReader.ReadInteger();
}

// The parent compares its own part first, then the cast tests that the other item has this level
// at all. An item of another kind gives a null pointer and so false, not an exception.
bool TzdBaseSeparatorTokenFilterDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTokenFilterDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseSeparatorTokenFilterDescriptor*>(aItem);
  return other != nullptr && bstfsSeparatorDistance == other->bstfsSeparatorDistance;
}

TzdWideCharSeparatorTokenFilterDescriptor::TzdWideCharSeparatorTokenFilterDescriptor(TzdPersistent* aParent)
    : TzdBaseSeparatorTokenFilterDescriptor(aParent) {}

void TzdWideCharSeparatorTokenFilterDescriptor::SetSeparatorChar(char16_t aValue) {
  CheckReadOnly();
  wcstfsSeparatorChar = aValue;
}

void TzdWideCharSeparatorTokenFilterDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseSeparatorTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  // The character is widened to a full integer for the stream, so the loader gets back a value
  // that can lie outside 16 bits and has to test it.
  aWriter.WriteInteger(static_cast<int32_t>(wcstfsSeparatorChar));
}

void TzdWideCharSeparatorTokenFilterDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseSeparatorTokenFilterDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  const int32_t code = aReader.ReadInteger();
  // The range is tested before the cast to char16_t, which would drop the upper bits without
  // notice: 0x10041 would turn into 0x0041, the letter A. Both 0 and 0xFFFF are accepted.
  if (code < 0 || code > 0xFFFF) Raise(15498);
  wcstfsSeparatorChar = static_cast<char16_t>(code);
}

bool TzdWideCharSeparatorTokenFilterDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseSeparatorTokenFilterDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdWideCharSeparatorTokenFilterDescriptor*>(aItem);
  return other != nullptr && wcstfsSeparatorChar == other->wcstfsSeparatorChar;
}

TzdCategorySeparatorTokenFilterDescriptor::TzdCategorySeparatorTokenFilterDescriptor(TzdPersistent* aParent)
    : TzdBaseSeparatorTokenFilterDescriptor(aParent) {}

void TzdCategorySeparatorTokenFilterDescriptor::SetSeparatorCategories(const TzdCharacterCategories& aValue) {
  CheckReadOnly();
  cstfsSeparatorCategories = aValue;
}

void TzdCategorySeparatorTokenFilterDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseSeparatorTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  // The set is written as its raw bytes with no length in front. The array's size is therefore
  // part of the stored format: if it changed, a reader would take too few or too many bytes and
  // everything behind them would shift.
  aWriter.Write(cstfsSeparatorCategories.Bytes, static_cast<int32_t>(sizeof(cstfsSeparatorCategories.Bytes)));
}

void TzdCategorySeparatorTokenFilterDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseSeparatorTokenFilterDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  // The bytes go into a local first, so a read that throws leaves the former categories whole
  // instead of half overwritten.
  TzdCharacterCategories categories;
  aReader.Read(categories.Bytes, static_cast<int32_t>(sizeof(categories.Bytes)));
  cstfsSeparatorCategories = categories;
}

bool TzdCategorySeparatorTokenFilterDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseSeparatorTokenFilterDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdCategorySeparatorTokenFilterDescriptor*>(aItem);
  return other != nullptr && cstfsSeparatorCategories == other->cstfsSeparatorCategories;
}

// ---------------------------------------------------------------------------
// Locale mapping filters

TzdBaseLocaleMappingTokenFilterDescriptor::TzdBaseLocaleMappingTokenFilterDescriptor(TzdPersistent* aParent)
    : TzdBaseTokenFilterDescriptor(aParent) {}

// This level has no field of its own but still writes a version, which the loader consumes.
// Leaving it out on one side only would shift every value a derived filter stores after it.
void TzdBaseLocaleMappingTokenFilterDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
}

void TzdBaseLocaleMappingTokenFilterDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseTokenFilterDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
}

// The flags come from GetFlags, so one check serves the derived filters. The custom filter's
// setter and loader take any value, which makes this the place where unsupported flags are found,
// and the error shows them in hexadecimal.
void TzdBaseLocaleMappingTokenFilterDescriptor::CheckValid(bool aForBuild) {
  TzdBaseTokenFilterDescriptor::CheckValid(aForBuild);
  const uint32_t flags = GetFlags();
  if (!zdIsTextMappingFlags(flags)) Raise(10004, u"Unsupported locale mapping flags ($%x)", {flags});
}

// Compares what GetFlags returns and not a stored field, because this level holds none. The custom
// filter has no comparison of its own in this file and relies on this one.
bool TzdBaseLocaleMappingTokenFilterDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTokenFilterDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseLocaleMappingTokenFilterDescriptor*>(aItem);
  return other != nullptr && GetFlags() == other->GetFlags();
}

TzdLowercaseLocaleMappingTokenFilterDescriptor::TzdLowercaseLocaleMappingTokenFilterDescriptor(
    TzdPersistent* aParent)
    : TzdBaseLocaleMappingTokenFilterDescriptor(aParent) {}

TzdUppercaseLocaleMappingTokenFilterDescriptor::TzdUppercaseLocaleMappingTokenFilterDescriptor(
    TzdPersistent* aParent)
    : TzdBaseLocaleMappingTokenFilterDescriptor(aParent) {}

TzdCustomLocaleMappingTokenFilterDescriptor::TzdCustomLocaleMappingTokenFilterDescriptor(TzdPersistent* aParent)
    : TzdBaseLocaleMappingTokenFilterDescriptor(aParent) {}

void TzdCustomLocaleMappingTokenFilterDescriptor::SetFlags(uint32_t aValue) {
  CheckReadOnly();
  clmtfdFlags = aValue;
}

void TzdCustomLocaleMappingTokenFilterDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseLocaleMappingTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  // The stream knows signed integers only. The cast here and the one back in the loader keep all
  // 32 bits, so 0x80000000 travels as -2147483648 and comes back unchanged.
  aWriter.WriteInteger(static_cast<int32_t>(clmtfdFlags));
}

void TzdCustomLocaleMappingTokenFilterDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseLocaleMappingTokenFilterDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  clmtfdFlags = static_cast<uint32_t>(aReader.ReadInteger());
}

// ---------------------------------------------------------------------------
// Fold string filters

TzdBaseFoldStringTokenFilterDescriptor::TzdBaseFoldStringTokenFilterDescriptor(TzdPersistent* aParent)
    : TzdBaseTokenFilterDescriptor(aParent) {}

// Like the locale mapping base, this level stores only a version and no flags. The custom filter
// adds its flags behind it, so the version must stay even though nothing of this level follows it.
void TzdBaseFoldStringTokenFilterDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
}

void TzdBaseFoldStringTokenFilterDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseTokenFilterDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
}

// Works as the locale mapping check does but tests against the folding flags. Flags that are valid
// for one family are not thereby valid for the other, so the two tests can't be merged.
void TzdBaseFoldStringTokenFilterDescriptor::CheckValid(bool aForBuild) {
  TzdBaseTokenFilterDescriptor::CheckValid(aForBuild);
  const uint32_t flags = GetFlags();
  if (!zdIsFoldStringFlags(flags)) Raise(10004, u"Unsupported string folding flags ($%x)", {flags});
}

bool TzdBaseFoldStringTokenFilterDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTokenFilterDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseFoldStringTokenFilterDescriptor*>(aItem);
  return other != nullptr && GetFlags() == other->GetFlags();
}

TzdPreComposeFoldStringTokenFilterDescriptor::TzdPreComposeFoldStringTokenFilterDescriptor(TzdPersistent* aParent)
    : TzdBaseFoldStringTokenFilterDescriptor(aParent) {}

TzdDecomposeFoldStringTokenFilterDescriptor::TzdDecomposeFoldStringTokenFilterDescriptor(TzdPersistent* aParent)
    : TzdBaseFoldStringTokenFilterDescriptor(aParent) {}

TzdCustomFoldStringTokenFilterDescriptor::TzdCustomFoldStringTokenFilterDescriptor(TzdPersistent* aParent)
    : TzdBaseFoldStringTokenFilterDescriptor(aParent) {}

void TzdCustomFoldStringTokenFilterDescriptor::SetFlags(uint32_t aValue) {
  CheckReadOnly();
  cfstfdFlags = aValue;
}

void TzdCustomFoldStringTokenFilterDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseFoldStringTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  aWriter.WriteInteger(static_cast<int32_t>(cfstfdFlags));
}

void TzdCustomFoldStringTokenFilterDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseFoldStringTokenFilterDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  cfstfdFlags = static_cast<uint32_t>(aReader.ReadInteger());
}

// ---------------------------------------------------------------------------
// TzdStringReplaceTokenFilterDescriptor

TzdStringReplaceTokenFilterDescriptor::TzdStringReplaceTokenFilterDescriptor(TzdPersistent* aParent)
    : TzdBaseTokenFilterDescriptor(aParent) {}

// All access by position goes through this bounds check, so the accessors need none of their own.
// With three items, 0 to 2 pass while -1 and 3 raise. The reference points into the vector and is
// valid only until items are added or removed.
TzdStringReplaceTokenFilterItem& TzdStringReplaceTokenFilterDescriptor::ItemAt(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= GetItemCount()) Raise(9999, u"Index out of bounds: %d", {aIndex});
  return srtfdItems[static_cast<size_t>(aIndex)];
}

const TzdStringReplaceTokenFilterItem& TzdStringReplaceTokenFilterDescriptor::ItemAt(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetItemCount()) Raise(9999, u"Index out of bounds: %d", {aIndex});
  return srtfdItems[static_cast<size_t>(aIndex)];
}

// The new item goes to the end and its position is returned, 0 for the first one. Duplicates are
// not looked for, so the same pattern can stand in the list twice.
int32_t TzdStringReplaceTokenFilterDescriptor::AddItem(const std::u16string& aOldPattern,
                                                       const std::u16string& aNewPattern,
                                                       TzdStringReplaceKind aReplaceKind, bool aIgnoreCase) {
  CheckReadOnly();
  srtfdItems.push_back(TzdStringReplaceTokenFilterItem{aOldPattern, aNewPattern, aReplaceKind, aIgnoreCase});
  return GetItemCount() - 1;
}

// Exchanges the two items and leaves those between them in place: with A, B, C, D, moving 0 to 3
// gives D, B, C, A. Both positions are checked before anything is swapped, and equal positions
// change nothing.
void TzdStringReplaceTokenFilterDescriptor::MoveItem(int32_t aFrom, int32_t aTo) {
  CheckReadOnly();
  std::swap(ItemAt(aFrom), ItemAt(aTo));
}

void TzdStringReplaceTokenFilterDescriptor::RemoveItem(int32_t aIndex) {
  CheckReadOnly();
  // Called only for its bounds check, with the result dropped. Erasing at a position outside the
  // vector would be undefined behaviour, so this has to stand before the erase.
  ItemAt(aIndex);
  srtfdItems.erase(srtfdItems.begin() + aIndex);
}

const std::u16string& TzdStringReplaceTokenFilterDescriptor::srtfdGetOldPattern(int32_t aIndex) const {
  return ItemAt(aIndex).srtfiOldPattern;
}

void TzdStringReplaceTokenFilterDescriptor::srtfdSetOldPattern(int32_t aIndex, const std::u16string& aValue) {
  CheckReadOnly();
  ItemAt(aIndex).srtfiOldPattern = aValue;
}

const std::u16string& TzdStringReplaceTokenFilterDescriptor::srtfdGetNewPattern(int32_t aIndex) const {
  return ItemAt(aIndex).srtfiNewPattern;
}

void TzdStringReplaceTokenFilterDescriptor::srtfdSetNewPattern(int32_t aIndex, const std::u16string& aValue) {
  CheckReadOnly();
  ItemAt(aIndex).srtfiNewPattern = aValue;
}

TzdStringReplaceKind TzdStringReplaceTokenFilterDescriptor::srtfdGetReplaceKind(int32_t aIndex) const {
  return ItemAt(aIndex).srtfiReplaceKind;
}

void TzdStringReplaceTokenFilterDescriptor::srtfdSetReplaceKind(int32_t aIndex, TzdStringReplaceKind aValue) {
  CheckReadOnly();
  ItemAt(aIndex).srtfiReplaceKind = aValue;
}

bool TzdStringReplaceTokenFilterDescriptor::srtfdGetIgnoreCase(int32_t aIndex) const {
  return ItemAt(aIndex).srtfiIgnoreCase;
}

void TzdStringReplaceTokenFilterDescriptor::srtfdSetIgnoreCase(int32_t aIndex, bool aValue) {
  CheckReadOnly();
  ItemAt(aIndex).srtfiIgnoreCase = aValue;
}

void TzdStringReplaceTokenFilterDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTokenFilterDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  // The count is stored in addition to the list marks, so the loader can compare the two and
  // notice a list that is shorter or longer than announced.
  aWriter.WriteInteger(GetItemCount());
  aWriter.WriteListBegin();
  for (const auto& item : srtfdItems) {
    aWriter.WriteString(item.srtfiOldPattern);
    aWriter.WriteString(item.srtfiNewPattern);
    aWriter.WriteInteger(static_cast<int32_t>(item.srtfiReplaceKind));
    aWriter.WriteBoolean(item.srtfiIgnoreCase);
  }
  aWriter.WriteListEnd();
}

void TzdStringReplaceTokenFilterDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseTokenFilterDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  const int32_t count = aReader.ReadInteger();
  // The count is tested before the old items are cleared, so a count that is refused here leaves
  // the list as it was.
  zdCheckStoredCount<EzdStringReplaceTokenFilterDescriptorException>(count, aReader);
  srtfdItems.clear();
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    // Stops a list that holds more items than announced. With a count of 2, the third item raises
    // here before any of it is read; a list that ends after one item is caught by the comparison
    // behind the loop.
    if (GetItemCount() == count) Raise(15498);
    TzdStringReplaceTokenFilterItem item;
    item.srtfiOldPattern = aReader.ReadString();
    item.srtfiNewPattern = aReader.ReadString();
    const int32_t kind = aReader.ReadInteger();
    // The kind is tested as an integer before it becomes an enum value, so no item gets a kind
    // outside srkWhole to srkAll. A kind added beyond srkAll would be refused here until this
    // bound is moved.
    if (kind < srkWhole || kind > srkAll) Raise(15498);
    item.srtfiReplaceKind = static_cast<TzdStringReplaceKind>(kind);
    item.srtfiIgnoreCase = aReader.ReadBoolean();
    srtfdItems.push_back(std::move(item));
  }
  aReader.ReadListEnd();
  if (GetItemCount() != count) Raise(15498);
}

// The lists are compared item by item in order, so the same replacements in another order are not
// equal.
bool TzdStringReplaceTokenFilterDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTokenFilterDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdStringReplaceTokenFilterDescriptor*>(aItem);
  return other != nullptr && srtfdItems == other->srtfdItems;
}

// ---------------------------------------------------------------------------
// TzdBitArrayTokenKeyDescriptor

TzdBitArrayTokenKeyDescriptor::TzdBitArrayTokenKeyDescriptor(TzdPersistent* aParent)
    : TzdBaseKeyDescriptor(aParent) {}

// The value is kept as given, without the clamping that the token index applies. GetKeyLen
// therefore has to cope with negative and very large sizes itself.
void TzdBitArrayTokenKeyDescriptor::SetMaxTokenSize(int32_t aValue) {
  CheckReadOnly();
  batkdMaxTokenSize = aValue;
}

void TzdBitArrayTokenKeyDescriptor::SetPerFieldIndex(bool aValue) {
  CheckReadOnly();
  batkdPerFieldIndex = aValue;
}

void TzdBitArrayTokenKeyDescriptor::SetReverse(bool aValue) {
  CheckReadOnly();
  batkdReverse = aValue;
}

void TzdBitArrayTokenKeyDescriptor::SetLocale(uint32_t aValue) {
  CheckReadOnly();
  batkdLocale = aValue;
}

void TzdBitArrayTokenKeyDescriptor::SetFlags(uint32_t aValue) {
  CheckReadOnly();
  batkdFlags = aValue;
}

// Two bytes are counted for each character of the largest token, plus 4, or plus 6 when the index
// is per field. A size of 50 thus gives 104 or 106. The length is worked out on each call, so it
// follows a changed size or per-field setting at once.
int32_t TzdBitArrayTokenKeyDescriptor::GetKeyLen() const {
  return TokenKeyLength(batkdMaxTokenSize, batkdPerFieldIndex ? 6 : 4);
}

void TzdBitArrayTokenKeyDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  aWriter.WriteInteger(batkdMaxTokenSize);
  aWriter.WriteBoolean(batkdPerFieldIndex);
  aWriter.WriteBoolean(batkdReverse);
  aWriter.WriteInteger(static_cast<int32_t>(batkdLocale));
  aWriter.WriteInteger(static_cast<int32_t>(batkdFlags));
}

void TzdBitArrayTokenKeyDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseKeyDescriptor::LoadFromReader(aReader);
  // The version is compared by hand instead of through ReadLevelVersion, so that the error is
  // thrown as this key's own exception type.
  if (aReader.ReadInteger() != kLevelVersion) throw EzdBitArrayTokenKeyDescriptorException(15498);
  batkdMaxTokenSize = aReader.ReadInteger();
  batkdPerFieldIndex = aReader.ReadBoolean();
  batkdReverse = aReader.ReadBoolean();
  batkdLocale = static_cast<uint32_t>(aReader.ReadInteger());
  batkdFlags = static_cast<uint32_t>(aReader.ReadInteger());
}

bool TzdBitArrayTokenKeyDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseKeyDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBitArrayTokenKeyDescriptor*>(aItem);
  return other != nullptr && batkdMaxTokenSize == other->batkdMaxTokenSize &&
         batkdPerFieldIndex == other->batkdPerFieldIndex && batkdReverse == other->batkdReverse &&
         batkdLocale == other->batkdLocale && batkdFlags == other->batkdFlags;
}

// ---------------------------------------------------------------------------
// TzdMainIndexTokenKeyDescriptor

TzdMainIndexTokenKeyDescriptor::TzdMainIndexTokenKeyDescriptor(TzdPersistent* aParent)
    : TzdBaseKeyDescriptor(aParent) {}

// This size is the key's own setting: the main-index token index passes on only the locale and the
// flags when it is checked. As in the bit-array key, the value is not clamped.
void TzdMainIndexTokenKeyDescriptor::SetMaxTokenSize(int32_t aValue) {
  CheckReadOnly();
  mitkdMaxTokenSize = aValue;
}

void TzdMainIndexTokenKeyDescriptor::SetIncludeLocation(bool aValue) {
  CheckReadOnly();
  mitkdIncludeLocation = aValue;
}

void TzdMainIndexTokenKeyDescriptor::SetLocale(uint32_t aValue) {
  CheckReadOnly();
  mitkdLocale = aValue;
}

void TzdMainIndexTokenKeyDescriptor::SetFlags(uint32_t aValue) {
  CheckReadOnly();
  mitkdFlags = aValue;
}

// Two bytes per character plus 2, or plus 6 with locations, so a size of 100 gives 202 or 206.
// Switching locations on or off therefore changes the key length by 4.
int32_t TzdMainIndexTokenKeyDescriptor::GetKeyLen() const {
  return TokenKeyLength(mitkdMaxTokenSize, mitkdIncludeLocation ? 6 : 2);
}

void TzdMainIndexTokenKeyDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  // An older peer can't read a key with locations, so the save is refused and the setting is not
  // silently dropped. The test stands before the parent's part is written, so a refusal leaves
  // nothing of this key in the stream. Peer 20699 is refused and 20700 accepted.
  if (mitkdIncludeLocation && aClientVersion < kPeerWithKeyLocations) {
    throw EzdMainIndexTokenKeyDescriptorException(12039);
  }
  TzdBaseKeyDescriptor::SaveToWriter(aWriter, aClientVersion);
  // The version depends on the content: a key without locations is still written as version 1,
  // which older peers can read. Writing 2 throughout would shut them out even where locations are
  // not used.
  const int32_t version = mitkdIncludeLocation ? 2 : 1;
  aWriter.WriteInteger(version);
  aWriter.WriteInteger(mitkdMaxTokenSize);
  aWriter.WriteInteger(static_cast<int32_t>(mitkdLocale));
  aWriter.WriteInteger(static_cast<int32_t>(mitkdFlags));
  if (version == 2) aWriter.WriteBoolean(mitkdIncludeLocation);
}

void TzdMainIndexTokenKeyDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseKeyDescriptor::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version != 1 && version != 2) throw EzdMainIndexTokenKeyDescriptorException(15498);
  mitkdMaxTokenSize = aReader.ReadInteger();
  mitkdLocale = static_cast<uint32_t>(aReader.ReadInteger());
  mitkdFlags = static_cast<uint32_t>(aReader.ReadInteger());
  // Version 1 has no boolean at this place. The short-circuit keeps the reader from taking the
  // next value in the stream for it, and also resets a setting the object may have had before
  // loading.
  mitkdIncludeLocation = version == 2 && aReader.ReadBoolean();
}

bool TzdMainIndexTokenKeyDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseKeyDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdMainIndexTokenKeyDescriptor*>(aItem);
  return other != nullptr && mitkdMaxTokenSize == other->mitkdMaxTokenSize &&
         mitkdIncludeLocation == other->mitkdIncludeLocation && mitkdLocale == other->mitkdLocale &&
         mitkdFlags == other->mitkdFlags;
}

// ---------------------------------------------------------------------------
// Storage handlers

TzdStringList** TzdBaseBitArrayStorageHandlerDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseBitArrayStorageHandlerDescriptor::TzdBaseBitArrayStorageHandlerDescriptor(TzdPersistent* aParent)
    : TzdBaseFulltextIndexDictionaryItem(aParent) {}

TzdSimpleBitArrayStorageHandlerDescriptor::TzdSimpleBitArrayStorageHandlerDescriptor(TzdPersistent* aParent)
    : TzdBaseBitArrayStorageHandlerDescriptor(aParent) {}

// This check also changes the tree: if the full-text descriptor has no blob descriptor yet, one is
// added. An existing one is left alone, so repeated checks add nothing more, and a handler without
// a full-text parent passes unchanged.
void TzdSimpleBitArrayStorageHandlerDescriptor::CheckValid(bool aForBuild) {
  TzdBaseBitArrayStorageHandlerDescriptor::CheckValid(aForBuild);
  auto* fulltext = FindParentOfType<TzdFulltextDescriptor>();
  if (fulltext != nullptr && fulltext->GetBlobDescriptor() == nullptr) fulltext->AddBlobDescriptor(nullptr);
}

// ---------------------------------------------------------------------------
// TzdBitArrayTokenIndexDescriptor

TzdBitArrayTokenIndexDescriptor::TzdBitArrayTokenIndexDescriptor(TzdPersistent* aParent)
    : TzdBaseTokenIndexDescriptor(aParent) {}

TzdBitArrayTokenIndexDescriptor::~TzdBitArrayTokenIndexDescriptor() {
  // A destructor cannot refuse: should the removal fail (a read-only
  // dictionary), the index descriptors stay where they are.
  try {
    // The helper is called directly, as RemoveIndex and RemoveReverseIndex would run CheckReadOnly
    // first. Both names are built from the parent index, so they have to be found while this item
    // is still linked to it. If the first removal throws, the second is not tried.
    RemoveTokenIndexDescriptor(GetReverseIndexName());
    RemoveTokenIndexDescriptor(GetIndexName());
  } catch (...) {
  }
  // The handler was created with this item as its parent, so it is dropped here while the item's
  // other members still exist.
  batidBitArrayStorageHandler.reset();
}

void TzdBitArrayTokenIndexDescriptor::SetMaxTokenSize(int32_t aValue) {
  CheckReadOnly();
  batidMaxTokenSize = ClampTokenSize(aValue);
}

void TzdBitArrayTokenIndexDescriptor::SetPerFieldIndex(bool aValue) {
  CheckReadOnly();
  batidPerFieldIndex = aValue;
}

void TzdBitArrayTokenIndexDescriptor::SetPerLocationIndex(bool aValue) {
  CheckReadOnly();
  batidPerLocationIndex = aValue;
}

void TzdBitArrayTokenIndexDescriptor::SetSegmentIndex(bool aValue) {
  CheckReadOnly();
  batidSegmentIndex = aValue;
}

// Builds the name from the parent and this item: a full-text index Docs with a token index Words
// gives Docs$Words. An empty result means there is no usable name, and the lookups and removals
// treat it as nothing to do. Nothing is cached, so each lookup goes by the current names.
std::u16string TzdBitArrayTokenIndexDescriptor::GetIndexName() const {
  const auto* fulltextIndex = FindParentOfType<TzdFulltextIndexDescriptor>();
  const std::u16string name = GetName();
  if (fulltextIndex == nullptr || name.empty()) return {};
  return fulltextIndex->GetName() + u"$" + name;
}

std::u16string TzdBitArrayTokenIndexDescriptor::GetReverseIndexName() const {
  const std::u16string name = GetIndexName();
  // An empty name stays empty. With the suffix added it would become $Reverse, which the callers
  // would take for a real name.
  return name.empty() ? name : name + u"$Reverse";
}

TzdIndexDescriptor* TzdBitArrayTokenIndexDescriptor::GetIndexDescriptor() {
  const std::u16string name = GetIndexName();
  const auto* indices = FindRelatedDescriptor<TzdTokenIndicesDescriptor>();
  return indices != nullptr && !name.empty() ? indices->GetDescriptorFromName(name) : nullptr;
}

TzdIndexDescriptor* TzdBitArrayTokenIndexDescriptor::GetReverseIndexDescriptor() {
  const std::u16string name = GetReverseIndexName();
  const auto* indices = FindRelatedDescriptor<TzdTokenIndicesDescriptor>();
  return indices != nullptr && !name.empty() ? indices->GetDescriptorFromName(name) : nullptr;
}

void TzdBitArrayTokenIndexDescriptor::UsedLocaleAndFlags(uint32_t& aLocale, uint32_t& aFlags) const {
  LocaleAndFlagsOf(*this, aLocale, aFlags);
}

// Does the work of AddIndex and AddReverseIndex: it checks the key class, replaces any index of
// the same name and copies this item's settings into the new key. The callers run CheckReadOnly
// beforehand, because this method does not.
TzdIndexDescriptor* TzdBitArrayTokenIndexDescriptor::AddTokenIndexDescriptor(
    bool aReverse, int32_t aFileNumber, const TzdDictionaryItemClassInfo* aKeyClass,
    const TzdIndexDescriptorClassInfo* aIndexClass) {
  const TzdDictionaryItemClassInfo& keyClass =
      aKeyClass != nullptr ? *aKeyClass : TzdBitArrayTokenKeyDescriptor::ClassInfo();
  // The class is tested before the old index is removed, so a wrong class costs nothing. The
  // static_cast of the new key further down relies on this test.
  if (!keyClass.InheritsFrom(&TzdBitArrayTokenKeyDescriptor::ClassInfo())) Raise(10004);
  // The result is dropped. The call stands here because the name needs this parent: without it
  // GetIndexName returns an empty string, and the index would be added under that.
  GetParentOfType<TzdFulltextIndexDescriptor>();
  auto* fulltext = GetParentOfType<TzdFulltextDescriptor>();
  const std::u16string name = aReverse ? GetReverseIndexName() : GetIndexName();
  TzdTokenIndicesDescriptor* indices = fulltext->ForceIndicesDescriptor();
  const int32_t existing = indices->GetIndexFromName(name);
  // Adding twice under one name leaves one index, the newer. The old one goes first and is not
  // brought back if a later step fails.
  if (existing >= 0) indices->RemoveIndex(existing);
  TzdIndexDescriptor* index = indices->AddIndex(name, aFileNumber, idNone, u"", &keyClass, aIndexClass);
  try {
    auto* key = static_cast<TzdBitArrayTokenKeyDescriptor*>(index->GetKeyDescriptor());
    uint32_t locale = 0;
    uint32_t flags = 0;
    UsedLocaleAndFlags(locale, flags);
    // The key gets its own copy of the settings. Later changes to this item don't reach it through
    // the setters; CheckValid brings the two together again.
    key->SetPerFieldIndex(batidPerFieldIndex);
    key->SetMaxTokenSize(batidMaxTokenSize);
    key->SetLocale(locale);
    key->SetFlags(flags);
    if (aReverse) key->SetReverse(true);
  } catch (...) {
    // Should a setter throw, the new index is taken out again so that no half-configured one stays
    // in the list. Its position is looked up anew by name, and the first exception then goes on to
    // the caller.
    indices->RemoveIndex(indices->GetIndexFromName(name));
    throw;
  }
  return index;
}

TzdIndexDescriptor* TzdBitArrayTokenIndexDescriptor::AddIndex(int32_t aFileNumber,
                                                              const TzdDictionaryItemClassInfo* aKeyClass,
                                                              const TzdIndexDescriptorClassInfo* aIndexClass) {
  CheckReadOnly();
  return AddTokenIndexDescriptor(false, aFileNumber, aKeyClass, aIndexClass);
}

TzdIndexDescriptor* TzdBitArrayTokenIndexDescriptor::AddReverseIndex(int32_t aFileNumber,
                                                                     const TzdDictionaryItemClassInfo* aKeyClass,
                                                                     const TzdIndexDescriptorClassInfo* aIndexClass) {
  CheckReadOnly();
  return AddTokenIndexDescriptor(true, aFileNumber, aKeyClass, aIndexClass);
}

// Shared by the public removals and the destructor, and deliberately without a read-only check of
// its own. An empty name, a missing list or an unknown index are no errors, so removing twice is
// harmless.
void TzdBitArrayTokenIndexDescriptor::RemoveTokenIndexDescriptor(const std::u16string& aName) {
  if (aName.empty()) return;
  auto* indices = FindRelatedDescriptor<TzdTokenIndicesDescriptor>();
  if (indices == nullptr) return;
  const int32_t position = indices->GetIndexFromName(aName);
  if (position >= 0) indices->RemoveIndex(position);
}

void TzdBitArrayTokenIndexDescriptor::RemoveIndex() {
  CheckReadOnly();
  RemoveTokenIndexDescriptor(GetIndexName());
}

void TzdBitArrayTokenIndexDescriptor::RemoveReverseIndex() {
  CheckReadOnly();
  RemoveTokenIndexDescriptor(GetReverseIndexName());
}

TzdBaseBitArrayStorageHandlerDescriptor* TzdBitArrayTokenIndexDescriptor::AddBitArrayStorageHandler(
    const TzdDictionaryItemClassInfo* aHandlerClass) {
  CheckReadOnly();
  const TzdDictionaryItemClassInfo& handlerClass =
      aHandlerClass != nullptr ? *aHandlerClass : TzdSimpleBitArrayStorageHandlerDescriptor::ClassInfo();
  // A class of the wrong kind is refused before the present handler is dropped, so the item keeps
  // the one it has. The static_cast below depends on this test.
  if (!handlerClass.InheritsFrom(&TzdBaseBitArrayStorageHandlerDescriptor::ClassInfo())) zdRaiseInvalidCast();
  // The old handler is destroyed before the new one is created, so the two never exist side by
  // side. If the creation throws, the item is left without a handler.
  batidBitArrayStorageHandler.reset();
  batidBitArrayStorageHandler.reset(
      static_cast<TzdBaseBitArrayStorageHandlerDescriptor*>(handlerClass.CreateItem(this)));
  return batidBitArrayStorageHandler.get();
}

void TzdBitArrayTokenIndexDescriptor::RemoveBitArrayStorageHandler() {
  CheckReadOnly();
  batidBitArrayStorageHandler.reset();
}

// The stored form holds only the settings. Index descriptors are found by name and the handler is
// not written, so neither appears here.
void TzdBitArrayTokenIndexDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTokenIndexDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  aWriter.WriteInteger(batidMaxTokenSize);
  aWriter.WriteBoolean(batidPerFieldIndex);
  aWriter.WriteBoolean(batidPerLocationIndex);
  aWriter.WriteBoolean(batidSegmentIndex);
}

void TzdBitArrayTokenIndexDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseTokenIndexDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  // A stored size outside the range is pulled to the nearest limit and not treated as a damaged
  // stream.
  batidMaxTokenSize = ClampTokenSize(aReader.ReadInteger());
  batidPerFieldIndex = aReader.ReadBoolean();
  batidPerLocationIndex = aReader.ReadBoolean();
  batidSegmentIndex = aReader.ReadBoolean();
  // Not stored: the check makes it again.
  batidBitArrayStorageHandler.reset();
}

// Besides checking, this brings the keys into line with this item: settings changed since the
// indexes were added, and the current locale and flags, are copied into both keys. The
// per-location and segment settings are not passed on, as the key has no such fields.
void TzdBitArrayTokenIndexDescriptor::CheckValid(bool aForBuild) {
  TzdBaseTokenIndexDescriptor::CheckValid(aForBuild);
  uint32_t locale = 0;
  uint32_t flags = 0;
  UsedLocaleAndFlags(locale, flags);
  TzdIndexDescriptor* index = GetIndexDescriptor();
  TzdIndexDescriptor* reverse = GetReverseIndexDescriptor();
  for (TzdIndexDescriptor* descriptor : {index, reverse}) {
    // Either index may be missing, since they are added and removed separately. A missing one is
    // skipped and is not an error.
    if (descriptor == nullptr) continue;
    auto* key = dynamic_cast<TzdBitArrayTokenKeyDescriptor*>(descriptor->GetKeyDescriptor());
    if (key == nullptr) Raise(10004);
    // The direction follows from which of the two names the descriptor was found under, so a key
    // whose reverse flag disagrees with its index name is corrected to fit the name.
    const bool isReverse = descriptor == reverse;
    // Only what differs is set, so that a read-only dictionary whose keys
    // agree passes.
    if (key->GetPerFieldIndex() != batidPerFieldIndex) key->SetPerFieldIndex(batidPerFieldIndex);
    if (key->GetMaxTokenSize() != batidMaxTokenSize) key->SetMaxTokenSize(batidMaxTokenSize);
    if (key->GetReverse() != isReverse) key->SetReverse(isReverse);
    if (key->GetLocale() != locale) key->SetLocale(locale);
    if (key->GetFlags() != flags) key->SetFlags(flags);
  }
  // A handler is made only once there is an index to serve. One that was set before is kept,
  // whatever its class, and in either case it is checked next, which may add the blob descriptor.
  if ((index != nullptr || reverse != nullptr) && !batidBitArrayStorageHandler) AddBitArrayStorageHandler(nullptr);
  if (batidBitArrayStorageHandler) batidBitArrayStorageHandler->CheckValid(aForBuild);
}

// The handler counts too: if one item has a handler and the other has none, they are unequal even
// when all settings agree.
bool TzdBitArrayTokenIndexDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTokenIndexDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBitArrayTokenIndexDescriptor*>(aItem);
  return other != nullptr && batidMaxTokenSize == other->batidMaxTokenSize &&
         batidPerFieldIndex == other->batidPerFieldIndex && batidPerLocationIndex == other->batidPerLocationIndex &&
         batidSegmentIndex == other->batidSegmentIndex &&
         SameItems(batidBitArrayStorageHandler.get(), other->batidBitArrayStorageHandler.get());
}

// ---------------------------------------------------------------------------
// TzdMainIndexTokenIndexDescriptor

TzdMainIndexTokenIndexDescriptor::TzdMainIndexTokenIndexDescriptor(TzdPersistent* aParent)
    : TzdBaseTokenIndexDescriptor(aParent) {
  // Registers this item for index changes, which reach it through IndexChangeNotification. The
  // destructor unregisters it with the same mitidIndices; without that, a later change could call
  // a destroyed object.
  zdRegisterFulltextIndexNotify(this, mitidIndices);
}

TzdMainIndexTokenIndexDescriptor::~TzdMainIndexTokenIndexDescriptor() {
  zdUnregisterFulltextIndexNotify(this, mitidIndices);
}

// Resolves a main index number and checks it in one step. A negative number means no index and
// gives null without an error. With three main indexes, 0 to 2 are looked up and 3 raises. The
// index must also have a main-index token key, on which CheckValid relies for its cast.
TzdIndexDescriptor* TzdMainIndexTokenIndexDescriptor::CheckMainIndex(int32_t aValue) const {
  if (aValue < 0) return nullptr;
  auto* self = const_cast<TzdMainIndexTokenIndexDescriptor*>(this);
  const auto* indices = self->FindRelatedDescriptor<TzdMainIndicesDescriptor>();
  if (indices == nullptr || aValue >= indices->GetIndexCount()) Raise(9997);
  TzdIndexDescriptor* index = indices->GetIndexDescriptor(aValue);
  if (dynamic_cast<TzdMainIndexTokenKeyDescriptor*>(index->GetKeyDescriptor()) == nullptr) {
    Raise(10004, u"Index must use a TzdMainIndexTokenIndexKeyDescriptor", {});
  }
  return index;
}

void TzdMainIndexTokenIndexDescriptor::SetMainIndexNumber(int32_t aValue) {
  CheckReadOnly();
  // Called for its errors only. It runs before the assignment, so a number that is out of range or
  // has the wrong key leaves the old one in place, while a negative number passes and clears the
  // reference.
  CheckMainIndex(aValue);
  mitidMainIndexNumber = aValue;
}

TzdIndexDescriptor* TzdMainIndexTokenIndexDescriptor::GetMainIndex() { return CheckMainIndex(mitidMainIndexNumber); }

// Changes only this item. The main index's key gets the matching flag at the next CheckValid.
void TzdMainIndexTokenIndexDescriptor::SetIgnoreCase(bool aValue) {
  CheckReadOnly();
  mitidIgnoreCase = aValue;
}

// Keeps the stored number pointing at the same main index while the list changes. The call before
// a change can forbid it by raising; the call after it renumbers. With number 2 stored, removing
// position 2 is refused, whereas removing position 1 passes and the second call works out the new
// number.
void TzdMainIndexTokenIndexDescriptor::IndexChangeNotification(bool aBefore, int32_t aOldIndex, int32_t aNewIndex) {
  if (mitidMainIndexNumber < 0 || mitidMainIndexNumber == INT32_MAX) return;
  if (aBefore) {
    if (aOldIndex == mitidMainIndexNumber && aNewIndex < 0) {
      const auto* indices = FindRelatedDescriptor<TzdMainIndicesDescriptor>();
      // The name serves only the error text. If the list or the position can't be found, an empty
      // name is used, so the removal is still refused with the intended error.
      const std::u16string name = indices != nullptr && aOldIndex < indices->GetIndexCount()
                                      ? indices->GetIndexDescriptor(aOldIndex)->GetName()
                                      : std::u16string();
      Raise(15502, u"Cannot remove index %s because it is still referenced by a fulltext index", {name});
    }
    return;
  }
  mitidMainIndexNumber = zdRenumberedPosition(mitidMainIndexNumber, aOldIndex, aNewIndex);
}

void TzdMainIndexTokenIndexDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTokenIndexDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kLevelVersion);
  aWriter.WriteInteger(mitidMainIndexNumber);
  aWriter.WriteBoolean(mitidIgnoreCase);
}

void TzdMainIndexTokenIndexDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseTokenIndexDescriptor::LoadFromReader(aReader);
  ReadLevelVersion(aReader);
  // The number is taken as stored, without a lookup. CheckMainIndex tests it later, in CheckValid
  // or GetMainIndex.
  mitidMainIndexNumber = aReader.ReadInteger();
  mitidIgnoreCase = aReader.ReadBoolean();
}

void TzdMainIndexTokenIndexDescriptor::CheckValid(bool aForBuild) {
  TzdBaseTokenIndexDescriptor::CheckValid(aForBuild);
  TzdIndexDescriptor* index = CheckMainIndex(mitidMainIndexNumber);
  uint32_t locale = 0;
  uint32_t flags = 0;
  LocaleAndFlagsOf(*this, locale, flags);
  // The flag is added to a local copy, so the locale descriptor keeps its own flags. Flags of 0x10
  // become 0x11, and a flag that is already set stays as it is.
  if (mitidIgnoreCase) flags |= kIgnoreCaseFlag;
  if (index == nullptr) return;
  // CheckMainIndex has already established the key's class, so no second dynamic_cast is needed.
  // The setters below run only on a difference, so a key that already agrees is not written to and
  // no read-only check is met.
  auto* key = static_cast<TzdMainIndexTokenKeyDescriptor*>(index->GetKeyDescriptor());
  if (key->GetLocale() != locale) key->SetLocale(locale);
  if (key->GetFlags() != flags) key->SetFlags(flags);
}

bool TzdMainIndexTokenIndexDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTokenIndexDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdMainIndexTokenIndexDescriptor*>(aItem);
  return other != nullptr && mitidMainIndexNumber == other->mitidMainIndexNumber;
}
