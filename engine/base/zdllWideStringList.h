// Lists of UTF-16 strings with pluggable comparers and transformers, and the
// Unicode character categories.
//
// A comparer orders two strings; a transformer normalises a string (case,
// composition, folding, truncation, or a chain of them). A TzdWideStringList
// stores every string through its transformer and searches with its
// comparer, so the list holds normalised text and a search key is
// normalised the same way. The full-text engines collect tokens in such
// lists; SQL uses the case transformers.
//
// Lists, comparers and transformers serve one thread at a time. The
// category table is built once and then only read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllWideString.h"

ZD_DECLARE_EXCEPTION(EzdWideStringLocaleMappingTransformerException, EzdBaseException);

// ---------------------------------------------------------------------------
// Comparers and transformers

class IzdWideStringComparer : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x5E0C2B71, 0x3D4A, 0x4F0E, {0x9B, 0x61, 0x2C, 0x7A, 0x14, 0xE3, 0x58, 0xD0}};
  // -1, 0 or 1.
  virtual int Compare(std::u16string_view a, std::u16string_view b) = 0;

 protected:
  ~IzdWideStringComparer() = default;
};

class IzdWideStringTransformer : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x8A41D6F2, 0x0B7C, 0x4E53, {0xA2, 0x9E, 0x61, 0x0F, 0xC4, 0x3B, 0x87, 0x15}};
  virtual void Transform(std::u16string_view aSource, TzdWideString& aResult) = 0;

 protected:
  ~IzdWideStringTransformer() = default;
};

using TzdWideStringComparerRef = TzdInterfaceRef<IzdWideStringComparer>;
using TzdWideStringTransformerRef = TzdInterfaceRef<IzdWideStringTransformer>;

// Orders the bytes of the two strings' UTF-16 little-endian images, unsigned
// byte by byte over the shorter length (so the low byte of a unit counts
// first); equal prefixes order by length.
class TzdWideStringByteComparer : public TzdInterfacedObject, public IzdWideStringComparer {
 public:
  ZD_CLASS_NAME(TzdWideStringByteComparer)
  int Compare(std::u16string_view a, std::u16string_view b) override;

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;
};

// The locale and the string-comparison flags (kzdNorm*, kzdSortStringSort of
// zdllUtils.h) of a locale-aware comparer.
class TzdBaseWideStringCompareStringComparer : public TzdInterfacedObject, public IzdWideStringComparer {
 public:
  TzdBaseWideStringCompareStringComparer(uint32_t aLocale, uint32_t aFlags)
      : bwscscLocale(aLocale), bwscscFlags(aFlags) {}
  ZD_CLASS_NAME(TzdBaseWideStringCompareStringComparer)

  uint32_t GetLocale() const { return bwscscLocale; }
  uint32_t GetFlags() const { return bwscscFlags; }

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;

  uint32_t bwscscLocale = 0;
  uint32_t bwscscFlags = 0;
};

// When either string is empty, orders by length; otherwise the collation of
// the locale with the flags (zdLocaleCompareString). A locale the engine
// does not know or a flag that is not a comparison flag cannot be compared:
// that raises the system error EINVAL (action
// "TzdWideStringCompareStringWComparer.Compare/CompareStringW") instead of
// answering some order.
class TzdWideStringCompareStringWComparer : public TzdBaseWideStringCompareStringComparer {
 public:
  using TzdBaseWideStringCompareStringComparer::TzdBaseWideStringCompareStringComparer;
  ZD_CLASS_NAME(TzdWideStringCompareStringWComparer)
  int Compare(std::u16string_view a, std::u16string_view b) override;
};

// The base of the transformers: offers IzdWideStringTransformer.
class TzdBaseWideStringTransformer : public TzdInterfacedObject, public IzdWideStringTransformer {
 public:
  ZD_CLASS_NAME(TzdBaseWideStringTransformer)

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;
};

// The result is the source.
class TzdWideStringNullTransformer : public TzdBaseWideStringTransformer {
 public:
  ZD_CLASS_NAME(TzdWideStringNullTransformer)
  void Transform(std::u16string_view aSource, TzdWideString& aResult) override;
};

// String-folding flags.
inline constexpr uint32_t kzdMapFoldCZone = 0x0010;        // compatibility-zone characters to standard ones
inline constexpr uint32_t kzdMapPrecomposed = 0x0020;      // composed form (NFC)
inline constexpr uint32_t kzdMapComposite = 0x0040;        // decomposed form (NFD)
inline constexpr uint32_t kzdMapFoldDigits = 0x0080;       // every decimal digit to 0 .. 9
inline constexpr uint32_t kzdMapExpandLigatures = 0x2000;  // ligatures to their letters

// Folds the text by the flags. The compatibility-zone, digit and ligature
// folds apply first, then the composition. Precomposed together with
// composite, ligatures together with either, or an unknown flag raise the
// system error EINVAL with the action given. 0 leaves the text as it is.
TzdWideString zdWideFoldString(std::u16string_view aText, uint32_t aFlags, std::u16string_view aAction);
// Whether zdWideFoldString takes aFlags (known and not contradictory).
bool zdIsFoldStringFlags(uint32_t aFlags);

// The string folding with the flags; an empty source gives an empty result.
// Bad flags raise with the action
// "TzdWideStringFoldStringTransformer.Transform/FoldStringW/1".
class TzdWideStringFoldStringTransformer : public TzdBaseWideStringTransformer {
 public:
  explicit TzdWideStringFoldStringTransformer(uint32_t aFlags) : wsfstFlags(aFlags) {}
  ZD_CLASS_NAME(TzdWideStringFoldStringTransformer)
  void Transform(std::u16string_view aSource, TzdWideString& aResult) override;
  uint32_t GetFlags() const { return wsfstFlags; }

 protected:
  uint32_t wsfstFlags = 0;
};

// Folding to precomposed characters.
class TzdWideStringPreComposeTransformer : public TzdWideStringFoldStringTransformer {
 public:
  TzdWideStringPreComposeTransformer() : TzdWideStringFoldStringTransformer(kzdMapPrecomposed) {}
  ZD_CLASS_NAME(TzdWideStringPreComposeTransformer)
};

// The locale string mapping (zdWideLCMapString) with the locale and the
// flags; the sort-key flag is refused at creation (12289). An empty source
// gives an empty result.
class TzdWideStringLocaleMappingTransformer : public TzdBaseWideStringTransformer {
 public:
  TzdWideStringLocaleMappingTransformer(uint32_t aLocale, uint32_t aFlags);
  ZD_CLASS_NAME(TzdWideStringLocaleMappingTransformer)
  void Transform(std::u16string_view aSource, TzdWideString& aResult) override;
  uint32_t GetLocale() const { return wslmtLocale; }
  uint32_t GetFlags() const { return wslmtFlags; }

 protected:
  uint32_t wslmtLocale = 0;
  uint32_t wslmtFlags = 0;
};

// Case per code point, never changing the length.
class TzdWideStringLowerCaseTransformer : public TzdWideStringLocaleMappingTransformer {
 public:
  explicit TzdWideStringLowerCaseTransformer(uint32_t aLocale)
      : TzdWideStringLocaleMappingTransformer(aLocale, kzdLcmapLowerCase) {}
  ZD_CLASS_NAME(TzdWideStringLowerCaseTransformer)
};

class TzdWideStringUpperCaseTransformer : public TzdWideStringLocaleMappingTransformer {
 public:
  explicit TzdWideStringUpperCaseTransformer(uint32_t aLocale)
      : TzdWideStringLocaleMappingTransformer(aLocale, kzdLcmapUpperCase) {}
  ZD_CLASS_NAME(TzdWideStringUpperCaseTransformer)
};

// Cuts a longer source to the maximum, one unit shorter when the last unit
// kept is a high surrogate, so that no surrogate pair is split.
class TzdWideStringTruncateTransformer : public TzdBaseWideStringTransformer {
 public:
  explicit TzdWideStringTruncateTransformer(int32_t aMaxLength) : wsttMaxLength(aMaxLength) {}
  ZD_CLASS_NAME(TzdWideStringTruncateTransformer)
  void Transform(std::u16string_view aSource, TzdWideString& aResult) override;
  int32_t GetMaxLength() const { return wsttMaxLength; }

 protected:
  int32_t wsttMaxLength = 0;
};

// Applies each transformer in order to the previous result.
class TzdWideStringTransformerHub : public TzdBaseWideStringTransformer {
 public:
  explicit TzdWideStringTransformerHub(std::initializer_list<TzdWideStringTransformerRef> aTransformers)
      : wsthTransformers(aTransformers) {}
  explicit TzdWideStringTransformerHub(std::vector<TzdWideStringTransformerRef> aTransformers)
      : wsthTransformers(std::move(aTransformers)) {}
  ZD_CLASS_NAME(TzdWideStringTransformerHub)
  void Transform(std::u16string_view aSource, TzdWideString& aResult) override;

 protected:
  std::vector<TzdWideStringTransformerRef> wsthTransformers;
};

// Makes a comparer or transformer and answers its interface.
template <class T, class... TArgs>
TzdWideStringComparerRef zdNewWideStringComparer(TArgs&&... aArgs) {
  return zdCreateInterfaced<IzdWideStringComparer, T>(std::forward<TArgs>(aArgs)...);
}
template <class T, class... TArgs>
TzdWideStringTransformerRef zdNewWideStringTransformer(TArgs&&... aArgs) {
  return zdCreateInterfaced<IzdWideStringTransformer, T>(std::forward<TArgs>(aArgs)...);
}

// ---------------------------------------------------------------------------
// TzdWideStrings: the abstract list

// The code page of the 8-bit overloads meaning the system's ANSI code page
// (the engine's default code page).
inline constexpr int32_t kzdSystemCodePage = -1;

class TzdWideStrings : public TzdPersistent {
 public:
  ZD_DECLARE_CLASS(TzdWideStrings, TzdPersistent)

  // nil comparer: a new byte comparer; nil transformer: a new null
  // transformer.
  TzdWideStrings(TzdWideStringComparerRef aComparer, TzdWideStringTransformerRef aTransformer);

  // A counter: the first BeginUpdate calls SetUpdateState(true), the
  // EndUpdate that brings it back to 0 SetUpdateState(false).
  void BeginUpdate();
  void EndUpdate();
  int32_t GetUpdateCount() const { return wsUpdateCount; }

  virtual int32_t GetCapacity() const { return GetCount(); }
  virtual void SetCapacity(int32_t) {}
  virtual int32_t GetCount() const = 0;

  const TzdWideString& GetString(int32_t aIndex) const { return wsGetString(aIndex); }
  void PutString(int32_t aIndex, std::u16string_view aText) { wsPutString(aIndex, aText); }
  void* GetObject(int32_t aIndex) const { return wsGetObject(aIndex); }
  void PutObject(int32_t aIndex, void* aObject) { wsPutObject(aIndex, aObject); }

  // The lines joined with U+2028 between them.
  virtual TzdWideString GetText() const;
  // Clears the list and adds one entry per line; a line ends at U+0000,
  // LF, VT, FF, CR, U+2028 or U+2029, CR LF counting as one break; a break
  // at the very end adds no empty line.
  virtual void SetText(std::u16string_view aText);

  // By the list's comparer and transformer.
  virtual int Compare(std::u16string_view a, std::u16string_view b) const;
  virtual TzdWideString Transform(std::u16string_view aText) const;
  IzdWideStringComparer* GetComparer() const { return wsComparer.Get(); }
  IzdWideStringTransformer* GetTransformer() const { return wsTransformer.Get(); }

  virtual void Clear() = 0;
  // Inserts at Count and answers the position.
  virtual int32_t Add(std::u16string_view aText);
  // 8-bit text in a code page (kzdSystemCodePage: the system's).
  int32_t Add(std::string_view aText, int32_t aCodePage);
  virtual int32_t AddObject(std::u16string_view aText, void* aObject);
  int32_t AddObject(std::string_view aText, int32_t aCodePage, void* aObject);
  int32_t Append(std::u16string_view aText) { return Add(aText); }
  int32_t Append(std::string_view aText, int32_t aCodePage) { return Add(aText, aCodePage); }
  virtual void Insert(int32_t aIndex, std::u16string_view aText) = 0;
  void Insert(int32_t aIndex, std::string_view aText, int32_t aCodePage);
  void InsertObject(int32_t aIndex, std::u16string_view aText, void* aObject);
  void InsertObject(int32_t aIndex, std::string_view aText, int32_t aCodePage, void* aObject);
  virtual void Delete(int32_t aIndex) = 0;

  // The platform's string list holds UTF-16 text already: its lines and
  // objects are added as they are.
  virtual void AddStrings(const TzdStringList& aStrings);
  virtual void AddStrings(const TzdWideStrings& aStrings);
  // Strings and objects together.
  virtual void Exchange(int32_t aIndex1, int32_t aIndex2);
  virtual void Move(int32_t aCurIndex, int32_t aNewIndex);

  // All strings with the separator text between them (none after the last).
  virtual TzdWideString GetSeparatedText(std::u16string_view aSeparators) const;
  TzdWideString GetSeparatedText(char16_t aSeparator) const;

  // Transforms aText, then the first position whose string compares equal,
  // or -1.
  virtual int32_t IndexOf(std::u16string_view aText) const;
  // Transforms the name; compares it with the part before the first "=" of
  // every entry that holds one.
  int32_t IndexOfName(std::u16string_view aName) const;
  int32_t IndexOfObject(const void* aObject) const;

  // name=value entries: the part before the first "=" (empty without one);
  // the value of the entry found by IndexOfName (empty when none); a
  // non-empty value replaces or adds the entry, an empty one deletes it.
  TzdWideString GetName(int32_t aIndex) const;
  TzdWideString GetValue(std::u16string_view aName) const;
  void SetValue(std::u16string_view aName, std::u16string_view aValue);

  // Same count and each pair of strings equal by this list's comparer.
  bool Equals(const TzdWideStrings& aStrings) const;

  // From another wide list (clear, then AddStrings); anything else the
  // persistent base refuses.
  void Assign(const TzdPersistent* aSource) override;
  // From the platform's string list (clear, then AddStrings).
  void Assign(const TzdStringList& aSource);
  // Into the platform's string list (objects kept).
  void AssignTo(TzdStringList& aDest) const;

  // From the position to the end: FF FE starts UTF-16 little-endian, FE FF
  // UTF-16 big-endian; otherwise with aForceUnicode the whole rest is
  // UTF-16 little-endian, else 8-bit text in aCodePage (kzdSystemCodePage:
  // the system's). The text then goes to SetText.
  virtual void LoadFromStream(TzdStream& aStream, bool aForceUnicode = false,
                              int32_t aCodePage = kzdSystemCodePage);
  virtual void LoadFromFile(const std::u16string& aFileName, bool aForceUnicode = false,
                            int32_t aCodePage = kzdSystemCodePage);
  // With aUnicode, FF FE when aWithBOM, then GetText in UTF-16
  // little-endian; without, the lines joined by CR LF (no 8-bit code page
  // holds U+2028) in aCodePage.
  virtual void SaveToStream(TzdStream& aStream, bool aUnicode = true, bool aWithBOM = true,
                            int32_t aCodePage = kzdSystemCodePage) const;
  virtual void SaveToFile(const std::u16string& aFileName, bool aUnicode = true, bool aWithBOM = true,
                          int32_t aCodePage = kzdSystemCodePage) const;

 protected:
  void AssignTo(TzdPersistent* aDest) const override;

  virtual void SetUpdateState(bool) {}
  virtual const TzdWideString& wsGetString(int32_t aIndex) const = 0;
  virtual void wsPutString(int32_t aIndex, std::u16string_view aText) = 0;
  virtual void* wsGetObject(int32_t) const { return nullptr; }
  virtual void wsPutObject(int32_t aIndex, void* aObject) = 0;

  // Runs aWork between BeginUpdate and EndUpdate (EndUpdate also when it
  // raises).
  template <class TWork>
  void Updating(TWork&& aWork) {
    BeginUpdate();
    try {
      aWork();
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
  }

 private:
  int32_t wsUpdateCount = 0;
  TzdWideStringComparerRef wsComparer;
  TzdWideStringTransformerRef wsTransformer;
};

// ---------------------------------------------------------------------------
// TzdWideStringList: the concrete list, optionally sorted

struct TzdWideStringItem {
  TzdWideString wsiString;
  void* wsiObject = nullptr;
};

class TzdWideStringList : public TzdWideStrings {
 public:
  ZD_DECLARE_CLASS(TzdWideStringList, TzdWideStrings)

  using TzdNotifyEvent = std::function<void(TzdObject* aSender)>;

  explicit TzdWideStringList(TzdWideStringComparerRef aComparer = nullptr,
                             TzdWideStringTransformerRef aTransformer = nullptr)
      : TzdWideStrings(std::move(aComparer), std::move(aTransformer)) {}
  ~TzdWideStringList() override;
  void BeforeDestruction() override;

  using TzdWideStrings::Add;
  using TzdWideStrings::Insert;

  int32_t GetCount() const override { return wslCount; }
  int32_t GetCapacity() const override { return static_cast<int32_t>(wslList.size()); }
  // Below Count the list is cut.
  void SetCapacity(int32_t aCapacity) override;

  bool GetSorted() const { return wslSorted; }
  // True sorts first.
  void SetSorted(bool aSorted);
  TzdDuplicates GetDuplicates() const { return wslDuplicates; }
  void SetDuplicates(TzdDuplicates aDuplicates) { wslDuplicates = aDuplicates; }
  void SetOnChange(TzdNotifyEvent aEvent) { wslOnChange = std::move(aEvent); }
  void SetOnChanging(TzdNotifyEvent aEvent) { wslOnChanging = std::move(aEvent); }

  // Stores the transformed string. Sorted: an entry that compares equal is
  // answered (dupIgnore), refused (dupError) or joined (dupAccept).
  int32_t Add(std::u16string_view aText) override;
  int32_t AddObject(std::u16string_view aText, void* aObject) override;
  // Refused in a sorted list.
  void Insert(int32_t aIndex, std::u16string_view aText) override;
  void Delete(int32_t aIndex) override;
  void Clear() override;
  void Exchange(int32_t aIndex1, int32_t aIndex2) override;

  // Transforms aText, then halves the search range with the comparer: true
  // and the position of the matching entry met, or false and the insertion
  // position.
  virtual bool Find(std::u16string_view aText, int32_t& aIndex) const;
  int32_t IndexOf(std::u16string_view aText) const override;
  // Quicksort with the comparer (nothing when already sorted or with fewer
  // than 2 entries).
  virtual void Sort();

 protected:
  virtual void Changed();
  virtual void Changing();
  void SetUpdateState(bool aUpdating) override;

  const TzdWideString& wsGetString(int32_t aIndex) const override;
  void wsPutString(int32_t aIndex, std::u16string_view aText) override;
  void* wsGetObject(int32_t aIndex) const override;
  void wsPutObject(int32_t aIndex, void* aObject) override;

 private:
  [[noreturn]] void IndexError(int32_t aIndex) const;
  void CheckIndex(int32_t aIndex) const;
  // Stores an already transformed string at aIndex (0 .. Count).
  void InsertItem(int32_t aIndex, TzdWideString aText, void* aObject);
  void Grow();
  void ExchangeItems(int32_t aIndex1, int32_t aIndex2);

  std::vector<TzdWideStringItem> wslList;  // its size is the capacity
  int32_t wslCount = 0;
  bool wslSorted = false;
  TzdDuplicates wslDuplicates = TzdDuplicates::dupIgnore;
  TzdNotifyEvent wslOnChange;
  TzdNotifyEvent wslOnChanging;
};

// ---------------------------------------------------------------------------
// Character categories

enum TzdCharacterCategory : uint8_t {
  // Unicode general categories
  ccLetterUppercase,
  ccLetterLowercase,
  ccLetterTitlecase,
  ccMarkNonSpacing,
  ccMarkSpacingCombining,
  ccMarkEnclosing,
  ccNumberDecimalDigit,
  ccNumberLetter,
  ccNumberOther,
  ccSeparatorSpace,
  ccSeparatorLine,
  ccSeparatorParagraph,
  ccOtherControl,
  ccOtherFormat,
  ccOtherSurrogate,
  ccOtherPrivate,
  ccOtherUnassigned,
  ccLetterModifier,
  ccLetterOther,
  ccPunctuationConnector,
  ccPunctuationDash,
  ccPunctuationOpen,
  ccPunctuationClose,
  ccPunctuationInitialQuote,
  ccPunctuationFinalQuote,
  ccPunctuationOther,
  ccSymbolMath,
  ccSymbolCurrency,
  ccSymbolModifier,
  ccSymbolOther,
  // bidirectional classes (non-spacing marks, paragraph separators and the
  // isolates have none here)
  ccLeftToRight,
  ccLeftToRightEmbedding,
  ccLeftToRightOverride,
  ccRightToLeft,
  ccRightToLeftArabic,
  ccRightToLeftEmbedding,
  ccRightToLeftOverride,
  ccPopDirectionalFormat,
  ccEuropeanNumber,
  ccEuropeanNumberSeparator,
  ccEuropeanNumberTerminator,
  ccArabicNumber,
  ccCommonNumberSeparator,
  ccBoundaryNeutral,
  ccSegmentSeparator,
  ccWhiteSpace,
  ccOtherNeutrals,
  // other properties: canonical decomposition, no-break decomposition,
  // mirrored, hexadecimal digit, quotation mark, has a mirror glyph, white
  // space, assigned
  ccComposed,
  ccNonBreaking,
  ccSymmetric,
  ccHexDigit,
  ccQuotationMark,
  ccMirroring,
  ccSpaceOther,
  ccAssigned,
};
inline constexpr int kzdCharacterCategoryCount = 55;

// A set of categories, stored as 7 bytes: bit i (byte i div 8, bit i mod 8)
// stands for the category with ordinal i.
struct TzdCharacterCategories {
  uint8_t Bytes[7] = {};

  constexpr TzdCharacterCategories() = default;
  constexpr TzdCharacterCategories(std::initializer_list<TzdCharacterCategory> aCategories) {
    for (TzdCharacterCategory c : aCategories) Include(c);
  }
  constexpr void Include(TzdCharacterCategory c) { Bytes[c / 8] = static_cast<uint8_t>(Bytes[c / 8] | (1u << (c % 8))); }
  constexpr void Exclude(TzdCharacterCategory c) { Bytes[c / 8] = static_cast<uint8_t>(Bytes[c / 8] & ~(1u << (c % 8))); }
  constexpr bool Contains(TzdCharacterCategory c) const { return (Bytes[c / 8] >> (c % 8)) & 1u; }
  constexpr bool Intersects(const TzdCharacterCategories& aOther) const {
    for (int i = 0; i < 7; ++i) {
      if (Bytes[i] & aOther.Bytes[i]) return true;
    }
    return false;
  }
  friend constexpr bool operator==(const TzdCharacterCategories&, const TzdCharacterCategories&) = default;
};

// True when the UTF-16 unit has at least one of the categories. The table
// is built from the generated category data on the first query.
bool zdWideCharHasCategory(char16_t aChar, const TzdCharacterCategories& aCategories);

// Start-up and shut-down of the unit: shut-down frees the category table.
void zdllWideStringListShutdown();
extern const TzdUnit zdllWideStringListUnit;
