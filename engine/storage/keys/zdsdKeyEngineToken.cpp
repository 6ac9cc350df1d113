/*
 * Builds and compares two kinds of keys that hold a text token at a fixed maximum length, with a
 * count of the units really used. The bit array key is a segment number, the count, the units and
 * optionally a field number; the main index key is the count, the units and optionally a location.
 * Constructors read the settings from the descriptor and refuse a key length that does not match
 * them, since later offsets are computed from those settings. Both engines shorten tokens with
 * zdTokenKeyUnits and order them with CompareTokens, by a collator when a locale is set and by
 * bytes otherwise.
 */
#include "engine/storage/keys/zdsdKeyEngineToken.h"

#include <unicode/ucol.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>

#include "engine/base/zdllUtils.h"

namespace {

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

// Load and Store go through memcpy because the numbers inside a key may lie at addresses that are
// not aligned for their type.
template <class T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}
template <class T>
void Store(void* p, T v) {
  std::memcpy(p, &v, sizeof v);
}

// The 64-bit parameters take the unsigned 16-bit, signed 16-bit and bool values used here without
// loss, so one function serves them all.
int Sign(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

const TzdBitArrayTokenKeySettings& BitArraySettingsOf(TzdBaseKeyDescriptor* aDescriptor,
                                                      TzdBitArrayTokenKeySettings& aSettings) {
  const auto* source = dynamic_cast<const IzdBitArrayTokenKeySource*>(aDescriptor);
  if (source == nullptr) {
    throw EzdBitArrayTokenKeyEngineException(10004, u"%s requires a %s",
                                             {u"TzdBitArrayTokenKeyEngine", u"TzdBitArrayTokenKeyDescriptor"});
  }
  aSettings = source->GetBitArrayTokenKeySettings();
  // For 20 units with a field number the key must have 2 * 20 + 4 + 2 = 46 bytes. The sum is done
  // in 64 bits so that a huge MaxTokenSize cannot overflow and match by accident.
  const int64_t expected = 2 * int64_t(aSettings.MaxTokenSize) + 4 + (aSettings.PerFieldIndex ? 2 : 0);
  if (aSettings.MaxTokenSize < 0 || expected != aDescriptor->GetKeyLen()) {
    throw EzdBitArrayTokenKeyEngineException(10004, u"Invalid token key: %d units in a key of %d bytes",
                                             {aSettings.MaxTokenSize, aDescriptor->GetKeyLen()});
  }
  return aSettings;
}

// Returns the settings by value so that the constructor can use them in its initializer list. For
// 20 units with a location the key must have 2 * 20 + 2 + 4 = 46 bytes. A negative size needs its
// own test, because -1 would give an expected length of 0 without a location.
TzdMainIndexTokenKeySettings MainIndexSettingsOf(TzdBaseKeyDescriptor* aDescriptor) {
  const auto* source = dynamic_cast<const IzdMainIndexTokenKeySource*>(aDescriptor);
  if (source == nullptr) {
    throw EzdMainIndexTokenKeyEngineException(10004, u"%s requires a %s",
                                              {u"TzdMainIndexTokenKeyEngine", u"TzdMainIndexTokenKeyDescriptor"});
  }
  TzdMainIndexTokenKeySettings settings = source->GetMainIndexTokenKeySettings();
  const int64_t expected = 2 * int64_t(settings.MaxTokenSize) + 2 + (settings.IncludeLocation ? 4 : 0);
  if (settings.MaxTokenSize < 0 || expected != aDescriptor->GetKeyLen()) {
    throw EzdMainIndexTokenKeyEngineException(10004, u"Invalid token key: %d units in a key of %d bytes",
                                              {settings.MaxTokenSize, aDescriptor->GetKeyLen()});
  }
  return settings;
}

// The units kept in a key, bounded by the key whatever its count says.
int32_t KeptUnits(const void* aCount, int32_t aMaxTokenSize) {
  return std::min<int32_t>(Load<uint16_t>(aCount), aMaxTokenSize);
}

// Compares two tokens of c1 and c2 units (an empty token first): by a
// collator, or by their bytes in memory order and then their lengths.
int CompareTokens(const UCollator* aCollator, const void* a, int32_t c1, const void* b, int32_t c2) {
  // Handles empty tokens before the collator or memcmp sees them: two empty ones give 0, an empty
  // one against any other gives -1.
  if (c1 <= 0 || c2 <= 0) return Sign(c1 > 0, c2 > 0);
  if (aCollator != nullptr) {
    // The units in a key may not be aligned for 16-bit access, which ICU needs, so both tokens are
    // copied to scratch buffers first.
    TzdKeyScratch<char16_t> wa(c1), wb(c2);
    std::memcpy(wa.Data(), a, static_cast<size_t>(c1) * 2);
    std::memcpy(wb.Data(), b, static_cast<size_t>(c2) * 2);
    const UCollationResult r = ucol_strcoll(aCollator, reinterpret_cast<const UChar*>(wa.Data()), c1,
                                            reinterpret_cast<const UChar*>(wb.Data()), c2);
    return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
  }
  // This is byte order, not code unit order: on a little-endian machine U+0100 is stored as 00 01
  // and sorts before U+0041, stored as 41 00. When the shared units are equal the shorter token
  // comes first.
  if (const int r = std::memcmp(a, b, static_cast<size_t>(std::min(c1, c2)) * 2); r != 0) return r < 0 ? -1 : 1;
  return Sign(c1, c2);
}

TzdVariant TokenVariant(const void* aUnits, int32_t aCount) {
  if (aCount <= 0) return TzdVariant::Null();
  std::u16string token(static_cast<size_t>(aCount), u'\0');
  std::memcpy(token.data(), aUnits, static_cast<size_t>(aCount) * 2);
  return TzdVariant::UString(std::move(token));
}

constexpr const TzdUnit* kUsesKeyEngineToken[] = {&zdsdKeyEngineBaseUnit, &zdllUtilsUnit};

}  // namespace

// Gives how many units of a token go into a key, without cutting a surrogate pair in two. With a
// maximum of 4, three letters followed by a pair make 5 units; the cut at 4 would end on the lead
// surrogate, so the result is 3. A token that itself ends in a lone lead surrogate loses that unit
// as well, and a negative maximum counts as 0.
int32_t zdTokenKeyUnits(std::u16string_view aToken, int32_t aMaxTokenSize) {
  int32_t c = static_cast<int32_t>(std::min<size_t>(aToken.size(), static_cast<size_t>(std::max(aMaxTokenSize, 0))));
  if (c > 0 && U16_IS_LEAD(aToken[static_cast<size_t>(c - 1)])) --c;
  return c;
}

// ---------------------------------------------------------------------------
// TzdBitArrayTokenKeyEngine

TzdBitArrayTokenKeyEngine::TzdBitArrayTokenKeyEngine(TzdBaseKeyDescriptor* aDescriptor)
    : TzdBaseKeyEngine(aDescriptor) {
  // The settings are checked before the collator is opened. The destructor does not run when a
  // constructor throws, so a collator opened earlier would be lost on a bad descriptor.
  BitArraySettingsOf(aDescriptor, batkeSettings);
  // Locale 0 opens no collator, and CompareTokens then orders tokens by their bytes.
  if (batkeSettings.Locale != 0) batkeCollator = zdOpenLocaleCollator(batkeSettings.Locale, batkeSettings.Flags);
}

TzdBitArrayTokenKeyEngine::~TzdBitArrayTokenKeyEngine() {
  if (batkeCollator != nullptr) ucol_close(batkeCollator);
}

// Throws where the constructor would for the same descriptor settings, but opens no collator; the
// settings read here are dropped.
void TzdBitArrayTokenKeyEngine::CheckValidDescriptor(TzdBaseKeyDescriptor* aDescriptor) {
  TzdBaseKeyEngine::CheckValidDescriptor(aDescriptor);
  TzdBitArrayTokenKeySettings settings;
  BitArraySettingsOf(aDescriptor, settings);
}

void TzdBitArrayTokenKeyEngine::ClearKey(void* aKey) const { std::memset(aKey, 0, GetKeyLength()); }

// The segment goes to offset 0, the count to 2 and the units to 4. The field number follows the
// full token area, not the used units: with a maximum of 5 it sits at 4 + 2 * 5 = 14 whatever the
// token's length. Clearing the key first leaves the unused units zero, so equal input gives equal
// bytes.
void TzdBitArrayTokenKeyEngine::InternalBuildKey(uint16_t aSegment, std::u16string_view aToken, int16_t aField,
                                                 void* aKey) const {
  ClearKey(aKey);
  const int32_t c = zdTokenKeyUnits(aToken, batkeSettings.MaxTokenSize);
  Store<uint16_t>(aKey, aSegment);
  Store<uint16_t>(Bytes(aKey) + 2, static_cast<uint16_t>(c));
  uint8_t* units = Bytes(aKey) + 4;
  if (c == 0) {
    // nothing to copy
  } else if (!batkeSettings.Reverse) {
    std::memcpy(units, aToken.data(), static_cast<size_t>(c) * 2);
  } else {
    // Reversed by code point: a surrogate pair keeps its own order.
    int32_t i = 0;
    // For the 4 units a, lead, trail, b: a goes to position 3, the pair at index 1 goes to
    // positions 1 and 2 in its own order, and b goes to 0, giving b, lead, trail, a.
    while (i < c) {
      // The bound on i + 1 keeps the look-ahead within the kept units. A surrogate without its
      // partner is moved like any single unit.
      if (i + 1 < c && U16_IS_LEAD(aToken[i]) && U16_IS_TRAIL(aToken[i + 1])) {
        Store<char16_t>(units + 2 * (c - 2 - i), aToken[i]);
        Store<char16_t>(units + 2 * (c - 1 - i), aToken[i + 1]);
        i += 2;
      } else {
        Store<char16_t>(units + 2 * (c - 1 - i), aToken[i]);
        ++i;
      }
    }
  }
  if (batkeSettings.PerFieldIndex) Store<int16_t>(Bytes(aKey) + 4 + 2 * batkeSettings.MaxTokenSize, aField);
}

// Shortens both texts as InternalBuildKey does, so two tokens that differ only past the maximum
// length compare equal. The texts are compared in the order given; Reverse has no effect here.
int TzdBitArrayTokenKeyEngine::CompareTokenTexts(std::u16string_view aToken1, std::u16string_view aToken2) const {
  return CompareTokens(batkeCollator, aToken1.data(), zdTokenKeyUnits(aToken1, batkeSettings.MaxTokenSize),
                       aToken2.data(), zdTokenKeyUnits(aToken2, batkeSettings.MaxTokenSize));
}

// The parameters of this call carry neither a segment nor a token, so it reports message 12289 and
// keys are made through InternalBuildKey.
uint32_t TzdBitArrayTokenKeyEngine::BuildKey(const void*, void*, int64_t, bool) const {
  return static_cast<uint32_t>(zdSetMessage(12289, u"BuildKey is not supported by TzdBitArrayTokenKeyEngine"));
}

// Orders by segment, then token, then the signed field number if the key has one. The field count
// and partial length are ignored, so the whole key is compared in each case.
int TzdBitArrayTokenKeyEngine::CompareKey(const void* aKey1, const void* aKey2, int32_t, int32_t) const {
  int r = Sign(Load<uint16_t>(aKey1), Load<uint16_t>(aKey2));
  if (r != 0) return r;
  const int32_t m = batkeSettings.MaxTokenSize;
  r = CompareTokens(batkeCollator, Bytes(aKey1) + 4, KeptUnits(Bytes(aKey1) + 2, m), Bytes(aKey2) + 4,
                    KeptUnits(Bytes(aKey2) + 2, m));
  if (r != 0 || !batkeSettings.PerFieldIndex) return r;
  return Sign(Load<int16_t>(Bytes(aKey1) + 4 + 2 * m), Load<int16_t>(Bytes(aKey2) + 4 + 2 * m));
}

// Fields are 0 for the segment, 1 for the token and 2 for the field number, which exists only with
// PerFieldIndex. Field -1 returns them all as an array, and for a nil key that array is filled
// with Null.
TzdKeyVariant TzdBitArrayTokenKeyEngine::KeyAsVariant(const void* aKey, int32_t aField) const {
  const int32_t count = batkeSettings.PerFieldIndex ? 3 : 2;
  if (aField < -1 || aField >= count) throw EzdBitArrayTokenKeyEngineException(9999);
  const int32_t m = batkeSettings.MaxTokenSize;
  auto value = [&](int32_t i) {
    if (aKey == nullptr) return TzdVariant::Null();
    switch (i) {
      // The segment is unsigned 16-bit, and a value such as 40000 does not fit a SmallInt, so it
      // is returned as an Integer.
      case 0: return TzdVariant::Integer(Load<uint16_t>(aKey));
      case 1: return TokenVariant(Bytes(aKey) + 4, KeptUnits(Bytes(aKey) + 2, m));
      default: return TzdVariant::SmallInt(Load<int16_t>(Bytes(aKey) + 4 + 2 * m));
    }
  };
  if (aField >= 0) return TzdKeyVariant::Single(value(aField));
  std::vector<TzdVariant> items;
  for (int32_t i = 0; i < count; ++i) items.push_back(value(i));
  return TzdKeyVariant::Array(std::move(items));
}

bool TzdBitArrayTokenKeyEngine::GetFieldForFilter(int32_t, std::u16string_view, const void*, TzdFieldType&, int32_t&,
                                                  bool&, const void*&, uint32_t&) const {
  return false;
}

int32_t TzdBitArrayTokenKeyEngine::GetFieldFromName(std::u16string_view) const { return -1; }

IzdFieldDescriptor* TzdBitArrayTokenKeyEngine::GetFieldDescriptorIntf(int32_t) const { return nullptr; }

// ---------------------------------------------------------------------------
// TzdMainIndexTokenKeyEngine

TzdMainIndexTokenKeyEngine::TzdMainIndexTokenKeyEngine(TzdBaseKeyDescriptor* aDescriptor)
    : TzdBaseKeyEngine(aDescriptor),
      mitkeSettings(MainIndexSettingsOf(aDescriptor)),
      mitkeTokenField(*this, u"Token", zdtWideString, mitkeSettings.MaxTokenSize),
      mitkeLocationField(*this, u"Location", zdtAutoInc, 4) {
  // The descriptor and the collator get the same locale and flags and must stay in step. The
  // collator is opened last, so a throw while the descriptor is set up leaves no collator behind.
  // The token field above reads mitkeSettings during initialization, which requires mitkeSettings
  // to be declared before it in the class.
  if (mitkeSettings.Locale != 0) {
    mitkeLocaleDescriptor.reset(zdCreate<TzdLocaleDescriptor>(nullptr));
    mitkeLocaleDescriptor->SetLocale(mitkeSettings.Locale);
    mitkeLocaleDescriptor->SetFlags(mitkeSettings.Flags);
    mitkeCollator = zdOpenLocaleCollator(mitkeSettings.Locale, mitkeSettings.Flags);
  }
}

TzdMainIndexTokenKeyEngine::~TzdMainIndexTokenKeyEngine() {
  if (mitkeCollator != nullptr) ucol_close(mitkeCollator);
}

void TzdMainIndexTokenKeyEngine::CheckValidDescriptor(TzdBaseKeyDescriptor* aDescriptor) {
  TzdBaseKeyEngine::CheckValidDescriptor(aDescriptor);
  MainIndexSettingsOf(aDescriptor);
}

void TzdMainIndexTokenKeyEngine::ClearKey(void* aKey) const { std::memset(aKey, 0, GetKeyLength()); }

// The count goes to offset 0 and the units to 2. ClearKey has to come first, as it would wipe the
// location; it also leaves the units after a short token zero.
void TzdMainIndexTokenKeyEngine::InternalBuildKey(std::u16string_view aToken, int32_t aLocation, void* aKey) const {
  ClearKey(aKey);
  if (mitkeSettings.IncludeLocation) Store<int32_t>(Bytes(aKey) + LocationOffset(), aLocation);
  const int32_t c = zdTokenKeyUnits(aToken, mitkeSettings.MaxTokenSize);
  Store<uint16_t>(aKey, static_cast<uint16_t>(c));
  if (c > 0) std::memcpy(Bytes(aKey) + 2, aToken.data(), static_cast<size_t>(c) * 2);
}

int TzdMainIndexTokenKeyEngine::CompareTokenTexts(std::u16string_view aToken1, std::u16string_view aToken2) const {
  return CompareTokens(mitkeCollator, aToken1.data(), zdTokenKeyUnits(aToken1, mitkeSettings.MaxTokenSize),
                       aToken2.data(), zdTokenKeyUnits(aToken2, mitkeSettings.MaxTokenSize));
}

// Returns 1, the code the other engines use for a record left out by a filter. Keys of this kind
// come from InternalBuildKey.
uint32_t TzdMainIndexTokenKeyEngine::BuildKey(const void*, void*, int64_t, bool) const { return 1; }

// The location takes no part, so keys with the same token and different locations compare equal. A
// positive aPartialLen caps the units on both sides: with 3, "cat" and "category" are equal. Zero
// or a negative length compares the whole tokens, and the field count is ignored.
int TzdMainIndexTokenKeyEngine::CompareKey(const void* aKey1, const void* aKey2, int32_t,
                                           int32_t aPartialLen) const {
  int32_t c1 = KeptUnits(aKey1, mitkeSettings.MaxTokenSize), c2 = KeptUnits(aKey2, mitkeSettings.MaxTokenSize);
  if (aPartialLen > 0) {
    c1 = std::min(c1, aPartialLen);
    c2 = std::min(c2, aPartialLen);
  }
  return CompareTokens(mitkeCollator, Bytes(aKey1) + 2, c1, Bytes(aKey2) + 2, c2);
}

// Field -1 gives the same single value as field 0, the token, and not an array as in the bit array
// engine. An empty token reads as Null.
TzdKeyVariant TzdMainIndexTokenKeyEngine::KeyAsVariant(const void* aKey, int32_t aField) const {
  if (aField < -1 || aField > GetMaxFieldCount() - 1) throw EzdMainIndexTokenKeyEngineException(9999);
  if (aKey == nullptr) return TzdKeyVariant::Single(TzdVariant::Null());
  if (aField == 1) return TzdKeyVariant::Single(TzdVariant::Integer(Load<int32_t>(Bytes(aKey) + LocationOffset())));
  return TzdKeyVariant::Single(TokenVariant(Bytes(aKey) + 2, KeptUnits(aKey, mitkeSettings.MaxTokenSize)));
}

bool TzdMainIndexTokenKeyEngine::GetFieldForFilter(int32_t aField, std::u16string_view aName, const void* aData,
                                                   TzdFieldType& aType, int32_t& aSize, bool& aIsNull,
                                                   const void*& aValue, uint32_t& aCodePage) const {
  const int32_t field = aName.empty() ? aField : GetFieldFromName(aName);
  aCodePage = 0;
  if (field == 0) {
    // With no key at hand the size reported is the maximum, and with a key it is the number of
    // units in use. An empty token counts as NULL, though aValue still points at its place in the
    // key.
    const int32_t c = aData != nullptr ? KeptUnits(aData, mitkeSettings.MaxTokenSize) : mitkeSettings.MaxTokenSize;
    aType = zdtWideString;
    aSize = c;
    aIsNull = aData == nullptr || c == 0;
    aValue = aData != nullptr ? Bytes(aData) + 2 : nullptr;
    return true;
  }
  if (field == 1 && mitkeSettings.IncludeLocation) {
    aType = zdtAutoInc;
    aSize = 4;
    aIsNull = aData == nullptr;
    aValue = aData != nullptr ? Bytes(aData) + LocationOffset() : nullptr;
    return true;
  }
  return false;
}

// The location's name is known only when the keys hold one; otherwise it gives -1 like any unknown
// name, and GetFieldForFilter returns false.
int32_t TzdMainIndexTokenKeyEngine::GetFieldFromName(std::u16string_view aFieldName) const {
  if (TzdStringList::CompareOrdinalIgnoreCase(aFieldName, u"Token") == 0) return 0;
  if (mitkeSettings.IncludeLocation && TzdStringList::CompareOrdinalIgnoreCase(aFieldName, u"Location") == 0) return 1;
  return -1;
}

// The descriptors are members of the engine, so the pointers are valid only while the engine
// exists.
IzdFieldDescriptor* TzdMainIndexTokenKeyEngine::GetFieldDescriptorIntf(int32_t aField) const {
  auto* self = const_cast<TzdMainIndexTokenKeyEngine*>(this);
  if (aField == 0) return &self->mitkeTokenField;
  if (aField == 1 && mitkeSettings.IncludeLocation) return &self->mitkeLocationField;
  return nullptr;
}

// Unlike the reference engine there is no base to pass an unknown interface on to, so the output
// is set to nil and the call fails.
int32_t TzdMainIndexTokenKeyEngine::TKeyField::QueryInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdFieldDescriptor::IID || aIID == IzdInterface::IID) {
    *aObject = static_cast<IzdFieldDescriptor*>(this);
    return kzdS_OK;
  }
  *aObject = nullptr;
  return kzdE_NOINTERFACE;
}

// ---------------------------------------------------------------------------

void zdsdKeyEngineTokenStartup() {
  TzdBitArrayTokenKeyEngine::ClassInfo().RegisterEngineClass();
  TzdMainIndexTokenKeyEngine::ClassInfo().RegisterEngineClass();
}

// Unregisters in the reverse order of registration.
void zdsdKeyEngineTokenShutdown() {
  TzdMainIndexTokenKeyEngine::ClassInfo().UnregisterEngineClass();
  TzdBitArrayTokenKeyEngine::ClassInfo().UnregisterEngineClass();
}

constinit const TzdUnit zdsdKeyEngineTokenUnit{u"zdsdKeyEngineToken", &zdsdKeyEngineTokenStartup,
                                               &zdsdKeyEngineTokenShutdown, kUsesKeyEngineToken};
