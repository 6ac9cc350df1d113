/*
 * Holds lists of UTF-16 strings, each entry paired with an object pointer, plus the string
 * folding, comparers and transformers that decide how entries are stored and matched. Text
 * entering a list passes through its transformer, and lookups transform the searched text the same
 * way before handing both to the comparer, so stored and searched forms agree. The base list
 * builds text import and export, name=value access and copying on a few element operations, which
 * the array-backed list supplies together with sorting and duplicate handling. Changes are
 * bracketed by a changing and a changed notification, held back while an update count is above
 * zero. A separate lookup answers whether a character belongs to a set of categories, from a table
 * built at first use and freed at unit shutdown.
 */
#include "engine/base/zdllWideStringList.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllSort.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideStringList_CategoryData.h"

namespace {

constexpr char16_t kUnit[] = u"zdllWideStringList";
// U+2028 joins the entries in GetText; SetText accepts it as a line break, along with several
// others.
constexpr char16_t kLineSeparator = 0x2028;

[[noreturn]] void RaiseInvalidParameter(std::u16string_view aAction) { zdRaiseOSError(EINVAL, aAction, 0); }

// ---------------------------------------------------------------------------
// String folding on ICU

constexpr uint32_t kFoldFlags =
    kzdMapFoldCZone | kzdMapPrecomposed | kzdMapComposite | kzdMapFoldDigits | kzdMapExpandLigatures;

// Fetches one of ICU's shared normalizer instances through its getter. ICU owns the instance, so
// callers must not close it.
const UNormalizer2* Normalizer(const UNormalizer2* (*aGet)(UErrorCode*), std::u16string_view aAction) {
  UErrorCode err = U_ZERO_ERROR;
  const UNormalizer2* n = aGet(&err);
  if (U_FAILURE(err) || n == nullptr) RaiseInvalidParameter(aAction);
  return n;
}

// Runs ICU twice: the first call has no buffer and yields the needed length, the second writes
// into a string of exactly that size. aAction names the failing step in the error.
std::u16string Normalize(const UNormalizer2* aNormalizer, std::u16string_view aText, std::u16string_view aAction) {
  if (aText.empty()) return std::u16string();
  const auto* src = reinterpret_cast<const UChar*>(aText.data());
  const auto length = static_cast<int32_t>(aText.size());
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = unorm2_normalize(aNormalizer, src, length, nullptr, 0, &err);
  // The overflow error is the expected answer to a call with zero capacity, so it must not count
  // as a failure.
  if (err != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(err)) RaiseInvalidParameter(aAction);
  std::u16string result(static_cast<size_t>(n), u'\0');
  // ICU functions return at once when the error code already holds a failure, so the overflow from
  // the first call has to be cleared here.
  err = U_ZERO_ERROR;
  n = unorm2_normalize(aNormalizer, src, length, reinterpret_cast<UChar*>(result.data()), n, &err);
  if (U_FAILURE(err)) RaiseInvalidParameter(aAction);
  result.resize(static_cast<size_t>(n));
  return result;
}

// Writes one unit for the Basic Multilingual Plane and a surrogate pair above it: U+1F600 becomes
// D83D DE00. A lone surrogate read by U16_NEXT is at most 0xFFFF and is therefore copied
// unchanged.
void AppendCodePoint(std::u16string& aText, UChar32 c) {
  if (c <= 0xFFFF) {
    aText += static_cast<char16_t>(c);
  } else {
    aText += static_cast<char16_t>(U16_LEAD(c));
    aText += static_cast<char16_t>(U16_TRAIL(c));
  }
}

// The letters a ligature stands for, or empty when the character is none:
// a letter whose compatibility decomposition is two or more letters (fi, ij,
// dz), and the ligatures ae and oe, which Unicode does not decompose.
std::u16string LigatureLetters(UChar32 c, const UNormalizer2* aNfkd) {
  switch (c) {
    case 0x00C6: return u"AE";
    case 0x00E6: return u"ae";
    case 0x0152: return u"OE";
    case 0x0153: return u"oe";
    default: break;
  }
  // Only the plain compatibility type counts. Characters whose decomposition is tagged as wide,
  // narrow, superscript, circled and the like are not treated as ligatures.
  if (!u_isalpha(c) || u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE) != U_DT_COMPAT) return {};
  UChar buffer[16];
  UErrorCode err = U_ZERO_ERROR;
  const int32_t n = unorm2_getDecomposition(aNfkd, c, buffer, 16, &err);
  // n is negative when the character has no decomposition and 1 for a mere variant such as the
  // long s (U+017F, which gives s); neither is a ligature.
  if (U_FAILURE(err) || n < 2) return {};
  std::u16string letters(reinterpret_cast<const char16_t*>(buffer), static_cast<size_t>(n));
  int32_t count = 0;
  for (int32_t i = 0; i < n;) {
    UChar32 d;
    U16_NEXT(buffer, i, n, d);
    // Non-spacing marks are let through because a full decomposition splits accents off: U+01C6
    // gives d, z and U+030C.
    if (!u_isalpha(d) && u_charType(d) != U_NON_SPACING_MARK) return {};
    ++count;
  }
  // n counted UTF-16 units, while count holds code points, so a single letter written as a
  // surrogate pair is rejected here.
  return count >= 2 ? letters : std::u16string();
}

}  // namespace

// Rejects unknown bits, precomposed together with composite, and ligature expansion together with
// either of them. Zero is valid and leaves the text as it is.
bool zdIsFoldStringFlags(uint32_t aFlags) {
  return (aFlags & ~kFoldFlags) == 0 && !((aFlags & kzdMapPrecomposed) && (aFlags & kzdMapComposite)) &&
         !((aFlags & kzdMapExpandLigatures) && (aFlags & (kzdMapPrecomposed | kzdMapComposite)));
}

// Works in two stages: a pass over the code points for digits, ligatures and the compatibility
// zone, then normalization of the whole result. In the first stage the first rule that matches a
// character wins, so U+FB01 is expanded as a ligature before the zone rule can see it. Invalid
// flags raise the error even for empty text.
TzdWideString zdWideFoldString(std::u16string_view aText, uint32_t aFlags, std::u16string_view aAction) {
  if (!zdIsFoldStringFlags(aFlags)) RaiseInvalidParameter(aAction);
  std::u16string text(aText);
  if (aFlags & (kzdMapFoldCZone | kzdMapFoldDigits | kzdMapExpandLigatures)) {
    const UNormalizer2* nfkc = Normalizer(unorm2_getNFKCInstance, aAction);
    const UNormalizer2* nfkd = Normalizer(unorm2_getNFKDInstance, aAction);
    std::u16string folded;
    folded.reserve(text.size());
    const auto* src = reinterpret_cast<const UChar*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
      // U16_NEXT moves i past one or two units; start keeps the beginning so that the character's
      // own units can be cut out below.
      const int32_t start = i;
      UChar32 c;
      U16_NEXT(src, i, length, c);
      // Decimal digits of any script: the Arabic-Indic three, U+0663, becomes the ASCII 3.
      if ((aFlags & kzdMapFoldDigits) && u_isdigit(c)) {
        folded += static_cast<char16_t>(u'0' + u_charDigitValue(c));
        continue;
      }
      if (aFlags & kzdMapFoldDigits) {
        // Digits that are not decimal digits (superscripts, circled digits).
        const int32_t type = u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE);
        // A character without a numeric value gives a large negative number, which the range test
        // turns into -1.
        const double number = u_getNumericValue(c);
        const int32_t value = number >= 0 && number <= 9 ? static_cast<int32_t>(number) : -1;
        // The comparison with number rejects fractions lost in the cast. Superscript two (U+00B2)
        // has digit type and value 2, so it becomes 2; circled ten (U+2469) is out of range and
        // stays.
        if (type == U_NT_DIGIT && value >= 0 && value == number) {
          folded += static_cast<char16_t>(u'0' + value);
          continue;
        }
      }
      if (aFlags & kzdMapExpandLigatures) {
        std::u16string letters = LigatureLetters(c, nfkd);
        if (!letters.empty()) {
          folded += letters;
          continue;
        }
      }
      // The compatibility zone: CJK compatibility ideographs, presentation,
      // vertical, small, half-width and full-width forms.
      if ((aFlags & kzdMapFoldCZone) && c >= 0xF900 && c <= 0xFFEF) {
        // Each character is normalized alone, so neighbours do not combine here: half-width U+FF76
        // U+FF9E becomes U+30AB U+3099. With kzdMapPrecomposed the later pass then joins these
        // into U+30AC.
        folded += Normalize(nfkc, std::u16string_view(text).substr(static_cast<size_t>(start),
                                                                   static_cast<size_t>(i - start)),
                            aAction);
        continue;
      }
      AppendCodePoint(folded, c);
    }
    text = std::move(folded);
  }
  // Runs after the folding so that it also composes what the folding produced. The flag check
  // allows at most one of these two normalizations.
  if (aFlags & kzdMapPrecomposed) text = Normalize(Normalizer(unorm2_getNFCInstance, aAction), text, aAction);
  // kzdMapComposite selects the decomposed form, a base letter followed by its marks: U+00E9
  // becomes e and U+0301.
  if (aFlags & kzdMapComposite) text = Normalize(Normalizer(unorm2_getNFDInstance, aAction), text, aAction);
  return text;
}

// ---------------------------------------------------------------------------
// Comparers

IzdInterface* TzdWideStringByteComparer::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdWideStringComparer::IID) return zdOfferInterface<IzdWideStringComparer>(this, aObject);
  return TzdInterfacedObject::FindInterface(aIID, aObject);
}

// Orders by the bytes of each unit, low byte first, and not by code unit value: U+0100 (bytes 00
// 01) comes before U+0041 (bytes 41 00). When one text is a prefix of the other, the shorter comes
// first.
int TzdWideStringByteComparer::Compare(std::u16string_view a, std::u16string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] == b[i]) continue;
    const uint8_t aLow = static_cast<uint8_t>(a[i]), bLow = static_cast<uint8_t>(b[i]);
    if (aLow != bLow) return aLow < bLow ? -1 : 1;
    return (a[i] >> 8) < (b[i] >> 8) ? -1 : 1;
  }
  return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
}

IzdInterface* TzdBaseWideStringCompareStringComparer::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdWideStringComparer::IID) return zdOfferInterface<IzdWideStringComparer>(this, aObject);
  return TzdInterfacedObject::FindInterface(aIID, aObject);
}

int TzdWideStringCompareStringWComparer::Compare(std::u16string_view a, std::u16string_view b) {
  // An empty text sorts before any other text without consulting the locale. Flags that ignore
  // symbols therefore cannot make a text of symbols equal to the empty one, and an unusable locale
  // raises nothing here.
  if (a.empty() || b.empty()) return a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
  constexpr uint32_t kCompareFlags = kzdNormIgnoreCase | kzdNormIgnoreNonSpace | kzdNormIgnoreSymbols |
                                     kzdSortStringSort | kzdNormIgnoreKanaType | kzdNormIgnoreWidth;
  // The check and the comparison both use this resolved locale; the invariant locale is accepted
  // without asking whether it is available.
  const uint32_t locale = zdConvertDefaultLocale(bwscscLocale);
  if ((bwscscFlags & ~kCompareFlags) != 0 || (locale != kzdLocaleInvariant && !zdIsLocaleAvailable(locale))) {
    // No comparison is possible: answering "equal" would merge distinct
    // entries of a sorted list or an index.
    RaiseInvalidParameter(u"TzdWideStringCompareStringWComparer.Compare/CompareStringW");
  }
  return zdLocaleCompareString(locale, bwscscFlags, a, b);
}

// ---------------------------------------------------------------------------
// Transformers

IzdInterface* TzdBaseWideStringTransformer::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdWideStringTransformer::IID) return zdOfferInterface<IzdWideStringTransformer>(this, aObject);
  return TzdInterfacedObject::FindInterface(aIID, aObject);
}

void TzdWideStringNullTransformer::Transform(std::u16string_view aSource, TzdWideString& aResult) {
  aResult.assign(aSource);
}

void TzdWideStringFoldStringTransformer::Transform(std::u16string_view aSource, TzdWideString& aResult) {
  if (aSource.empty()) {
    aResult.clear();
    return;
  }
  aResult = zdWideFoldString(aSource, wsfstFlags, u"TzdWideStringFoldStringTransformer.Transform/FoldStringW/1");
}

// A sort key is a run of bytes and not text, so that flag is refused at construction. Other flags
// are first checked when a non-empty text is mapped.
TzdWideStringLocaleMappingTransformer::TzdWideStringLocaleMappingTransformer(uint32_t aLocale, uint32_t aFlags)
    : wslmtLocale(aLocale), wslmtFlags(aFlags) {
  if (aFlags & kzdLcmapSortKey) {
    throw EzdWideStringLocaleMappingTransformerException(
        12289, u"LCMAP_SORTKEY is not supported by TzdWideStringLocaleMappingTransformer");
  }
}

void TzdWideStringLocaleMappingTransformer::Transform(std::u16string_view aSource, TzdWideString& aResult) {
  if (aSource.empty()) {
    aResult.clear();
    return;
  }
  aResult = zdWideLCMapString(aSource, wslmtLocale, wslmtFlags);
}

void TzdWideStringTruncateTransformer::Transform(std::u16string_view aSource, TzdWideString& aResult) {
  // A negative maximum counts as 0 and gives the empty text.
  const size_t max = static_cast<size_t>(std::max<int32_t>(wsttMaxLength, 0));
  if (aSource.size() <= max) {
    aResult.assign(aSource);
    return;
  }
  size_t n = max;
  // Avoids cutting a surrogate pair in half, so the result may be one unit short of the maximum.
  // With a maximum of 3, the units a, b, D83D, DE00 give n = 3; unit 2 is a lead, so n drops to 2
  // and the result is ab.
  if (n > 0 && U16_IS_LEAD(aSource[n - 1])) --n;
  aResult.assign(aSource.substr(0, n));
}

// Applies the transformers in list order, each to the output of the one before, skipping null
// references. Without transformers the source is copied through. The source is copied first and
// aResult written last, so aSource may be a view of aResult.
void TzdWideStringTransformerHub::Transform(std::u16string_view aSource, TzdWideString& aResult) {
  TzdWideString current(aSource);
  TzdWideString next;
  for (const TzdWideStringTransformerRef& t : wsthTransformers) {
    if (!t) continue;
    t->Transform(current, next);
    // Swapping makes the new text the next input and hands the old buffer back for the next
    // output.
    current.swap(next);
  }
  aResult = std::move(current);
}

// ---------------------------------------------------------------------------
// TzdWideStrings

TzdWideStrings::TzdWideStrings(TzdWideStringComparerRef aComparer, TzdWideStringTransformerRef aTransformer)
    : wsComparer(std::move(aComparer)), wsTransformer(std::move(aTransformer)) {
  // Null arguments are replaced by defaults, byte order and no transformation, because Compare and
  // Transform use both references without a test.
  if (!wsComparer) wsComparer = zdNewWideStringComparer<TzdWideStringByteComparer>();
  if (!wsTransformer) wsTransformer = zdNewWideStringTransformer<TzdWideStringNullTransformer>();
}

// The state change comes before the count rises. An override that tests the count, as
// TzdWideStringList::Changing does, still sees 0 and sends its notification once for the outermost
// call.
void TzdWideStrings::BeginUpdate() {
  if (wsUpdateCount == 0) SetUpdateState(true);
  ++wsUpdateCount;
}

// The mirror of BeginUpdate: the count falls first, so that Changed sees 0 when the outermost
// update ends. Each call must pair with an earlier BeginUpdate.
void TzdWideStrings::EndUpdate() {
  --wsUpdateCount;
  if (wsUpdateCount == 0) SetUpdateState(false);
}

TzdWideString TzdWideStrings::GetText() const { return GetSeparatedText(kLineSeparator); }

// Replaces the entries by the lines of aText. NUL, LF, VT, FF, CR, U+2028 and U+2029 each end a
// line, with CR LF taken as one break. For example a, CR LF, LF, b gives three entries: a, an
// empty one and b.
void TzdWideStrings::SetText(std::u16string_view aText) {
  Updating([&] {
    Clear();
    size_t start = 0;
    size_t i = 0;
    while (i < aText.size()) {
      const char16_t c = aText[i];
      const bool lineBreak = c == 0x0000 || (c >= 0x000A && c <= 0x000D) || c == 0x2028 || c == 0x2029;
      if (!lineBreak) {
        ++i;
        continue;
      }
      Add(aText.substr(start, i - start));
      ++i;
      // Skips the LF of a CR LF pair, which would otherwise add an empty line.
      if (c == 0x000D && i < aText.size() && aText[i] == 0x000A) ++i;
      start = i;
    }
    // Text after the last break forms the final line; a text that ends in a break gets no extra
    // empty entry.
    if (start < aText.size()) Add(aText.substr(start));
  });
}

int TzdWideStrings::Compare(std::u16string_view a, std::u16string_view b) const { return wsComparer->Compare(a, b); }

TzdWideString TzdWideStrings::Transform(std::u16string_view aText) const {
  TzdWideString result;
  wsTransformer->Transform(aText, result);
  return result;
}

int32_t TzdWideStrings::Add(std::u16string_view aText) {
  const int32_t index = GetCount();
  Insert(index, aText);
  return index;
}

int32_t TzdWideStrings::Add(std::string_view aText, int32_t aCodePage) {
  // kzdSystemCodePage is passed on as 0, which the conversion reads as zdDefaultCodePage(). The
  // other overloads taking 8-bit text do the same.
  return Add(zdStringToWideString(aText, aCodePage == kzdSystemCodePage ? 0 : static_cast<uint32_t>(aCodePage)));
}

int32_t TzdWideStrings::AddObject(std::u16string_view aText, void* aObject) {
  const int32_t index = Add(aText);
  PutObject(index, aObject);
  return index;
}

int32_t TzdWideStrings::AddObject(std::string_view aText, int32_t aCodePage, void* aObject) {
  return AddObject(zdStringToWideString(aText, aCodePage == kzdSystemCodePage ? 0 : static_cast<uint32_t>(aCodePage)),
                   aObject);
}

void TzdWideStrings::Insert(int32_t aIndex, std::string_view aText, int32_t aCodePage) {
  Insert(aIndex, zdStringToWideString(aText, aCodePage == kzdSystemCodePage ? 0 : static_cast<uint32_t>(aCodePage)));
}

void TzdWideStrings::InsertObject(int32_t aIndex, std::u16string_view aText, void* aObject) {
  Insert(aIndex, aText);
  PutObject(aIndex, aObject);
}

void TzdWideStrings::InsertObject(int32_t aIndex, std::string_view aText, int32_t aCodePage, void* aObject) {
  Insert(aIndex, aText, aCodePage);
  PutObject(aIndex, aObject);
}

void TzdWideStrings::AddStrings(const TzdStringList& aStrings) {
  Updating([&] {
    for (int i = 0; i < aStrings.Count(); ++i) AddObject(aStrings.Get(i), aStrings.GetObject(i));
  });
}

void TzdWideStrings::AddStrings(const TzdWideStrings& aStrings) {
  Updating([&] {
    // A copy first: aStrings may be this list.
    const int32_t count = aStrings.GetCount();
    std::vector<TzdWideStringItem> items(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) items[static_cast<size_t>(i)] = {aStrings.GetString(i), aStrings.GetObject(i)};
    for (const TzdWideStringItem& item : items) AddObject(item.wsiString, item.wsiObject);
  });
}

void TzdWideStrings::Exchange(int32_t aIndex1, int32_t aIndex2) {
  Updating([&] {
    // A copy, because the entry is overwritten before its text is written to the other index.
    TzdWideString s1 = GetString(aIndex1);
    void* o1 = GetObject(aIndex1);
    PutString(aIndex1, GetString(aIndex2));
    PutObject(aIndex1, GetObject(aIndex2));
    PutString(aIndex2, s1);
    PutObject(aIndex2, o1);
  });
}

// aNewIndex is the position after the entry has been taken out. Moving index 0 to 2 in A B C D
// gives B C D after the deletion and B C A D after the insertion, so the entry ends up at index 2.
void TzdWideStrings::Move(int32_t aCurIndex, int32_t aNewIndex) {
  if (aCurIndex == aNewIndex) return;
  Updating([&] {
    // Text and object are copied out before Delete clears the slot.
    TzdWideString s = GetString(aCurIndex);
    void* o = GetObject(aCurIndex);
    Delete(aCurIndex);
    InsertObject(aNewIndex, s, o);
  });
}

TzdWideString TzdWideStrings::GetSeparatedText(std::u16string_view aSeparators) const {
  TzdWideString text;
  const int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (i > 0) text += aSeparators;
    text += GetString(i);
  }
  return text;
}

TzdWideString TzdWideStrings::GetSeparatedText(char16_t aSeparator) const {
  return GetSeparatedText(std::u16string_view(&aSeparator, 1));
}

// Linear search that returns the first match or -1. The key is transformed because the entries
// were transformed when they were stored.
int32_t TzdWideStrings::IndexOf(std::u16string_view aText) const {
  const TzdWideString key = Transform(aText);
  const int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (Compare(GetString(i), key) == 0) return i;
  }
  return -1;
}

// The name is the part before the first equals sign, so a=b=c has the name a and the value b=c.
// Entries without an equals sign are skipped, and the first match wins.
int32_t TzdWideStrings::IndexOfName(std::u16string_view aName) const {
  const TzdWideString key = Transform(aName);
  const int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) {
    const TzdWideString& s = GetString(i);
    const size_t at = s.find(u'=');
    if (at != TzdWideString::npos && Compare(std::u16string_view(s).substr(0, at), key) == 0) return i;
  }
  return -1;
}

int32_t TzdWideStrings::IndexOfObject(const void* aObject) const {
  const int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (GetObject(i) == aObject) return i;
  }
  return -1;
}

TzdWideString TzdWideStrings::GetName(int32_t aIndex) const {
  const TzdWideString& s = GetString(aIndex);
  const size_t at = s.find(u'=');
  return at == TzdWideString::npos ? TzdWideString() : s.substr(0, at);
}

// A missing name and an entry with nothing after its equals sign both give the empty text;
// IndexOfName tells them apart.
TzdWideString TzdWideStrings::GetValue(std::u16string_view aName) const {
  const int32_t index = IndexOfName(aName);
  if (index < 0) return {};
  const TzdWideString& s = GetString(index);
  return s.substr(s.find(u'=') + 1);
}

// Setting an empty value deletes the entry, or does nothing when the name is absent. Otherwise the
// first entry of that name is replaced, or a new one added.
void TzdWideStrings::SetValue(std::u16string_view aName, std::u16string_view aValue) {
  const int32_t index = IndexOfName(aName);
  if (aValue.empty()) {
    if (index >= 0) Delete(index);
    return;
  }
  TzdWideString entry(aName);
  entry += u'=';
  entry += aValue;
  if (index >= 0) {
    PutString(index, entry);
  } else {
    Add(entry);
  }
}

// Uses this list's comparer for both sides, so two lists with different comparers may disagree on
// the answer. Objects are not compared.
bool TzdWideStrings::Equals(const TzdWideStrings& aStrings) const {
  const int32_t count = GetCount();
  if (count != aStrings.GetCount()) return false;
  for (int32_t i = 0; i < count; ++i) {
    if (Compare(GetString(i), aStrings.GetString(i)) != 0) return false;
  }
  return true;
}

void TzdWideStrings::Assign(const TzdPersistent* aSource) {
  if (const auto* source = dynamic_cast<const TzdWideStrings*>(aSource)) {
    // Without this test, Clear would empty the source before it is copied.
    if (source == this) return;
    Updating([&] {
      Clear();
      AddStrings(*source);
    });
    return;
  }
  TzdPersistent::Assign(aSource);
}

void TzdWideStrings::Assign(const TzdStringList& aSource) {
  Updating([&] {
    Clear();
    AddStrings(aSource);
  });
}

// Replaces the contents of aDest. Only the object pointers are copied, so both lists then refer to
// the same objects.
void TzdWideStrings::AssignTo(TzdStringList& aDest) const {
  aDest.Clear();
  const int32_t count = GetCount();
  for (int32_t i = 0; i < count; ++i) aDest.AddObject(GetString(i), GetObject(i));
}

void TzdWideStrings::AssignTo(TzdPersistent* aDest) const {
  if (auto* dest = dynamic_cast<TzdWideStrings*>(aDest)) {
    dest->Assign(this);
    return;
  }
  TzdPersistent::AssignTo(aDest);
}

// Reads from the current position to the end of the stream. A byte order mark decides the format
// first; without one, aForceUnicode selects little-endian UTF-16, and otherwise the bytes are
// decoded with aCodePage.
void TzdWideStrings::LoadFromStream(TzdStream& aStream, bool aForceUnicode, int32_t aCodePage) {
  Updating([&] {
    const int64_t left = aStream.GetSize() - aStream.GetPosition();
    // ReadBuffer receives its size as a 32-bit signed number, so a longer remainder is refused
    // before anything is allocated.
    if (left > INT32_MAX) throw EzdOutOfMemory(u"M\u00E9moire insuffisante");
    std::string bytes(static_cast<size_t>(std::max<int64_t>(left, 0)), '\0');
    if (!bytes.empty()) aStream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));

    // Builds units from byte pairs starting at aFrom. An odd last byte is dropped: 5 bytes with a
    // 2-byte mark give (5 - 2) / 2 = 1 unit.
    const auto unicodeText = [&](size_t aFrom, bool aBigEndian) {
      TzdWideString text((bytes.size() - aFrom) / 2, u'\0');
      for (size_t i = 0; i < text.size(); ++i) {
        const auto b0 = static_cast<uint8_t>(bytes[aFrom + 2 * i]);
        const auto b1 = static_cast<uint8_t>(bytes[aFrom + 2 * i + 1]);
        text[i] = static_cast<char16_t>(aBigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0);
      }
      return text;
    };
    const bool twoBytes = bytes.size() >= 2;
    const auto first = twoBytes ? static_cast<uint8_t>(bytes[0]) : 0;
    const auto second = twoBytes ? static_cast<uint8_t>(bytes[1]) : 0;
    if (twoBytes && first == 0xFF && second == 0xFE) {
      SetText(unicodeText(2, false));
    } else if (twoBytes && first == 0xFE && second == 0xFF) {
      SetText(unicodeText(2, true));
    } else if (aForceUnicode) {
      SetText(unicodeText(0, false));
    } else {
      // The conversion finishes before SetText clears the list, so a code page that cannot be
      // converted raises while the old entries are still there.
      SetText(zdStringToWideString(bytes, aCodePage == kzdSystemCodePage ? 0 : static_cast<uint32_t>(aCodePage)));
    }
  });
}

void TzdWideStrings::LoadFromFile(const std::u16string& aFileName, bool aForceUnicode, int32_t aCodePage) {
  TzdMemoryStream stream;
  stream.LoadFromFile(aFileName);
  LoadFromStream(stream, aForceUnicode, aCodePage);
}

void TzdWideStrings::SaveToStream(TzdStream& aStream, bool aUnicode, bool aWithBOM, int32_t aCodePage) const {
  if (!aUnicode) {
    // No 8-bit code page holds U+2028: the lines are separated by CR LF, so
    // that loading the text back gives the same lines.
    const std::string bytes = zdWideStringToString(
        GetSeparatedText(u"\r\n"), aCodePage == kzdSystemCodePage ? 0 : static_cast<uint32_t>(aCodePage));
    if (!bytes.empty()) aStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
    return;
  }
  // The Unicode form separates lines with U+2028, with none after the last entry. The mark is
  // written even when the text is empty.
  const TzdWideString text = GetText();
  if (aWithBOM) {
    static constexpr uint8_t kBOM[2] = {0xFF, 0xFE};
    aStream.WriteBuffer(kBOM, 2);
  }
  // The bytes are placed one by one, low byte first, so the output matches the mark on any host:
  // U+20AC is written as AC 20.
  std::string bytes(text.size() * 2, '\0');
  for (size_t i = 0; i < text.size(); ++i) {
    bytes[2 * i] = static_cast<char>(text[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<char>(text[i] >> 8);
  }
  if (!bytes.empty()) aStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The whole output is built in memory first, so a failing conversion raises before the file is
// written.
void TzdWideStrings::SaveToFile(const std::u16string& aFileName, bool aUnicode, bool aWithBOM,
                                int32_t aCodePage) const {
  TzdMemoryStream stream;
  SaveToStream(stream, aUnicode, aWithBOM, aCodePage);
  stream.SaveToFile(aFileName);
}

// ---------------------------------------------------------------------------
// TzdWideStringList

TzdWideStringList::~TzdWideStringList() = default;

// The handlers are dropped before Clear, so that no notification reaches them with a list that is
// being destroyed.
void TzdWideStringList::BeforeDestruction() {
  wslOnChange = nullptr;
  wslOnChanging = nullptr;
  Clear();
  TzdWideStrings::BeforeDestruction();
}

void TzdWideStringList::IndexError(int32_t aIndex) const {
  throw EzdListError(zdFormat(u"Index de liste hors limites (%d)", {aIndex}));
}

// The limit is wslCount and not the array size, since slots past the count are spare capacity.
void TzdWideStringList::CheckIndex(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= wslCount) IndexError(aIndex);
}

void TzdWideStringList::Changed() {
  if (GetUpdateCount() == 0 && wslOnChange) wslOnChange(this);
}

void TzdWideStringList::Changing() {
  if (GetUpdateCount() == 0 && wslOnChanging) wslOnChanging(this);
}

// Opening and closing an update send the same two notifications as a single change, so handlers
// see a whole batch as one.
void TzdWideStringList::SetUpdateState(bool aUpdating) {
  if (aUpdating) {
    Changing();
  } else {
    Changed();
  }
}

// Adds 4 slots up to a capacity of 8, 16 up to 64 and a quarter beyond that. Starting from 0 the
// capacities run 4, 8, 12, 28, 44, 60, 76, 95.
void TzdWideStringList::Grow() {
  const int32_t capacity = GetCapacity();
  const int32_t delta = capacity > 64 ? capacity / 4 : (capacity > 8 ? 16 : 4);
  SetCapacity(capacity + delta);
}

void TzdWideStringList::SetCapacity(int32_t aCapacity) {
  if (aCapacity < 0) throw EzdListError(zdFormat(u"Capacit\u00E9 de la liste hors limites (%d)", {aCapacity}));
  // A capacity below the count cuts off the last entries along with their objects, without a
  // notification.
  if (aCapacity < wslCount) wslCount = aCapacity;
  wslList.resize(static_cast<size_t>(aCapacity));
}

// The common path for insertions. The caller must pass an index from 0 to wslCount and text that
// is already transformed; neither is checked here.
void TzdWideStringList::InsertItem(int32_t aIndex, TzdWideString aText, void* aObject) {
  Changing();
  if (wslCount == GetCapacity()) Grow();
  // Shifts the tail up by one, starting from the end so that no entry is overwritten before it has
  // moved. Grow has made sure that the slot at wslCount exists.
  std::move_backward(wslList.begin() + aIndex, wslList.begin() + wslCount, wslList.begin() + wslCount + 1);
  wslList[static_cast<size_t>(aIndex)] = {std::move(aText), aObject};
  ++wslCount;
  Changed();
}

// An unsorted list appends without looking for duplicates. A sorted list places the entry where
// Find points, and wslDuplicates applies only there. The returned index is that of the new entry,
// or of the existing one when duplicates are ignored.
int32_t TzdWideStringList::Add(std::u16string_view aText) {
  if (!wslSorted) {
    const int32_t index = wslCount;
    InsertItem(index, Transform(aText), nullptr);
    return index;
  }
  int32_t index = 0;
  if (Find(aText, index)) {
    switch (wslDuplicates) {
      case TzdDuplicates::dupIgnore:
        return index;
      case TzdDuplicates::dupError:
        throw EzdListError(u"La liste de cha\u00EEnes n'autorise pas les doublons");
      case TzdDuplicates::dupAccept:
        // Inserting at the match puts the new entry next to its equal, which keeps the order.
        break;
    }
  }
  InsertItem(index, Transform(aText), nullptr);
  return index;
}

int32_t TzdWideStringList::AddObject(std::u16string_view aText, void* aObject) {
  // Comparing the count before and after shows whether Add really inserted, as the returned index
  // alone cannot.
  const int32_t count = wslCount;
  const int32_t index = Add(aText);
  // An entry already there (duplicates ignored) keeps its object.
  if (wslCount != count) PutObject(index, aObject);
  return index;
}

// A sorted list refuses a caller's position, which could break the order Find relies on. An index
// equal to the count appends.
void TzdWideStringList::Insert(int32_t aIndex, std::u16string_view aText) {
  if (wslSorted) throw EzdListError(u"Op\u00E9ration non autoris\u00E9e dans une liste ordonn\u00E9e");
  if (aIndex < 0 || aIndex > wslCount) IndexError(aIndex);
  InsertItem(aIndex, Transform(aText), nullptr);
}

void TzdWideStringList::Delete(int32_t aIndex) {
  CheckIndex(aIndex);
  Changing();
  std::move(wslList.begin() + aIndex + 1, wslList.begin() + wslCount, wslList.begin() + aIndex);
  --wslCount;
  // Empties the vacated slot, so that the spare capacity keeps no text and no stale object
  // pointer.
  wslList[static_cast<size_t>(wslCount)] = TzdWideStringItem();
  Changed();
}

void TzdWideStringList::Clear() {
  // An empty list sends no notification and keeps its spare capacity; otherwise the storage is
  // released too.
  if (wslCount == 0) return;
  Changing();
  wslList.clear();
  wslList.shrink_to_fit();
  wslCount = 0;
  Changed();
}

// Swaps without checks or notifications; Exchange and Sort supply those around it.
void TzdWideStringList::ExchangeItems(int32_t aIndex1, int32_t aIndex2) {
  std::swap(wslList[static_cast<size_t>(aIndex1)], wslList[static_cast<size_t>(aIndex2)]);
}

void TzdWideStringList::Exchange(int32_t aIndex1, int32_t aIndex2) {
  CheckIndex(aIndex1);
  CheckIndex(aIndex2);
  Changing();
  ExchangeItems(aIndex1, aIndex2);
  Changed();
}

// Binary search, which needs entries in the comparer's order. On a match aIndex is that entry, not
// necessarily the first of several equals. Otherwise it is the insertion point: searching c in b,
// d tests b and moves low to 1, then tests d and moves high to 0, giving 1.
bool TzdWideStringList::Find(std::u16string_view aText, int32_t& aIndex) const {
  const TzdWideString key = Transform(aText);
  int32_t low = 0;
  int32_t high = wslCount - 1;
  while (low <= high) {
    const int32_t middle = (low + high) / 2;
    const int c = Compare(wslList[static_cast<size_t>(middle)].wsiString, key);
    if (c == 0) {
      aIndex = middle;
      return true;
    }
    if (c < 0) {
      low = middle + 1;
    } else {
      high = middle - 1;
    }
  }
  aIndex = low;
  return false;
}

int32_t TzdWideStringList::IndexOf(std::u16string_view aText) const {
  // The binary search is valid only while the list is kept sorted; otherwise every entry has to be
  // examined.
  if (!wslSorted) return TzdWideStrings::IndexOf(aText);
  int32_t index = -1;
  return Find(aText, index) ? index : -1;
}

void TzdWideStringList::Sort() {
  // A list flagged as sorted is already in order because Add places each entry, so there is
  // nothing to do.
  if (wslSorted || wslCount < 2) return;
  Changing();
  // The sort works on indexes through the two callbacks, which move text and object together. One
  // pair of notifications covers all the swaps.
  zdQuickSort(
      0, wslCount - 1,
      [this](int32_t i, int32_t j) {
        return Compare(wslList[static_cast<size_t>(i)].wsiString, wslList[static_cast<size_t>(j)].wsiString);
      },
      [this](int32_t i, int32_t j) { ExchangeItems(i, j); });
  Changed();
}

void TzdWideStringList::SetSorted(bool aSorted) {
  if (aSorted == wslSorted) return;
  // Must run before the flag is set, because Sort returns at once on a list flagged as sorted.
  // Clearing the flag leaves the entries where they are.
  if (aSorted) Sort();
  wslSorted = aSorted;
}

// The reference points into the list's own storage; adding, deleting or resizing can invalidate
// it.
const TzdWideString& TzdWideStringList::wsGetString(int32_t aIndex) const {
  CheckIndex(aIndex);
  return wslList[static_cast<size_t>(aIndex)].wsiString;
}

void TzdWideStringList::wsPutString(int32_t aIndex, std::u16string_view aText) {
  if (wslSorted) throw EzdListError(u"Op\u00E9ration non autoris\u00E9e dans une liste ordonn\u00E9e");
  CheckIndex(aIndex);
  // Transformed before the notification, so a failing transformer leaves the entry untouched and
  // unannounced. The separate string also allows aText to be a view of the entry being replaced.
  TzdWideString text = Transform(aText);
  Changing();
  wslList[static_cast<size_t>(aIndex)].wsiString = std::move(text);
  Changed();
}

void* TzdWideStringList::wsGetObject(int32_t aIndex) const {
  CheckIndex(aIndex);
  return wslList[static_cast<size_t>(aIndex)].wsiObject;
}

void TzdWideStringList::wsPutObject(int32_t aIndex, void* aObject) {
  CheckIndex(aIndex);
  Changing();
  wslList[static_cast<size_t>(aIndex)].wsiObject = aObject;
  Changed();
}

// ---------------------------------------------------------------------------
// Character categories

namespace {

// The 7-byte category sets of 256 characters.
using TCategoryPage = std::array<std::array<uint8_t, 7>, 256>;

// Indexed by the high byte of a character, with the low byte selecting the set inside the page.
// U+20AC is entry 0xAC of page 0x20. A page stays null when none of its characters has a category.
struct TCategoryTable {
  std::array<std::unique_ptr<TCategoryPage>, 256> Pages;
};

// Null until the first query builds the table; the unit's shutdown frees it.
TCategoryTable* gCategoryTable = nullptr;

// Assembles a little-endian 32-bit value byte by byte, since the ranges follow a 5-byte record
// header and need not be aligned.
uint32_t LoadWord(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}

// Reads the records {category; N; N ranges (first, last)} to the end of
// the data. Categories the set has no bit for and code points beyond the
// Basic Multilingual Plane are skipped.
TCategoryTable* BuildCategoryTable(const uint8_t* aData, size_t aSize) {
  auto table = std::make_unique<TCategoryTable>();
  size_t at = 0;
  while (at < aSize) {
    // A record starts with one category byte and a 4-byte count.
    zdAssert(aSize - at >= 5, kUnit);
    const uint8_t category = aData[at];
    const uint32_t count = LoadWord(aData + at + 1);
    at += 5;
    // Dividing the remaining size, instead of multiplying the count by 8, keeps a huge count from
    // overflowing the test.
    zdAssert(count <= (aSize - at) / 8, kUnit);
    for (uint32_t r = 0; r < count; ++r, at += 8) {
      const uint32_t first = LoadWord(aData + at);
      // Clipping the end to 0xFFFF keeps the page index below 256. A range that starts beyond it
      // then has first greater than last, and the loop does not run.
      const uint32_t last = std::min<uint32_t>(LoadWord(aData + at + 4), 0xFFFF);
      // The skip stays inside the loop so that at still moves past the ranges of an unknown
      // category.
      if (category >= kzdCharacterCategoryCount) continue;
      for (uint32_t c = first; c <= last; ++c) {
        std::unique_ptr<TCategoryPage>& page = table->Pages[c >> 8];
        if (!page) page = std::make_unique<TCategoryPage>();
        std::array<uint8_t, 7>& set = (*page)[c & 0xFF];
        // One bit per category: category 10 sets bit 2 of byte 1. Or-ing keeps the bits set by
        // earlier records.
        set[category / 8] = static_cast<uint8_t>(set[category / 8] | (1u << (category % 8)));
      }
    }
  }
  // Ownership passes to the caller; the pointer ends up in gCategoryTable.
  return table.release();
}

}  // namespace

// True when the character has at least one of the requested categories. An empty request gives
// false for every character.
bool zdWideCharHasCategory(char16_t aChar, const TzdCharacterCategories& aCategories) {
  const TCategoryTable* table = zdInstallLazily(
      gCategoryTable, [] { return BuildCategoryTable(kzdCharacterCategoryData, kzdCharacterCategoryDataSize); });
  const std::unique_ptr<TCategoryPage>& page = table->Pages[aChar >> 8];
  if (!page) return false;
  const std::array<uint8_t, 7>& set = (*page)[aChar & 0xFF];
  // Both sides use the same bit layout, so a byte-wise AND finds a shared category.
  for (size_t i = 0; i < set.size(); ++i) {
    if (set[i] & aCategories.Bytes[i]) return true;
  }
  return false;
}

void zdllWideStringListShutdown() { zdFreeAndNil(gCategoryTable); }

namespace {
constexpr const TzdUnit* kUsesWideStringList[] = {&zdllUtilsUnit, &zdllWideStringUnit, &zdllStreamsUnit,
                                                  &zdllClassesUnit};
}  // namespace

// constinit requires the descriptor to be initialized at compile time, so it can be used before
// dynamic initialization of other globals has run.
constinit const TzdUnit zdllWideStringListUnit{u"zdllWideStringList", nullptr, &zdllWideStringListShutdown,
                                               kUsesWideStringList};
