// The engine's code pages: the default conversion code page, the list of
// code pages, and the conversions between 8-bit text and UTF-16.
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <memory>
#include <mutex>
#include <unordered_map>

#include "engine/base/zdllUtils.h"
#include "engine/base/zdllUtils_CodePageTables.h"

namespace {

// The default character of every page: what a character the page cannot hold
// becomes.
constexpr char kDefaultChar = '?';

std::atomic<uint32_t> gDefaultCodePage{1252};

struct TMultiBytePage {
  uint32_t CodePage;
  const char* IcuName;
};

const TMultiBytePage kMultiBytePages[] = {
    {932, "windows-932"}, {936, "windows-936"}, {949, "windows-949"}, {950, "windows-950"}, {65001, "UTF-8"},
};

// The names of the code pages as the platform describes them.
struct TCodePageName {
  uint32_t CodePage;
  const char16_t* Name;
};

const TCodePageName kCodePageNames[] = {
    {874, u"ANSI/OEM - Thai"},
    {932, u"ANSI/OEM - Japanese Shift-JIS"},
    {936, u"ANSI/OEM - Simplified Chinese GBK"},
    {949, u"ANSI/OEM - Korean"},
    {950, u"ANSI/OEM - Traditional Chinese Big5"},
    {1250, u"ANSI - Central Europe"},
    {1251, u"ANSI - Cyrillic"},
    {1252, u"ANSI - Latin I"},
    {1253, u"ANSI - Greek"},
    {1254, u"ANSI - Turkish"},
    {1255, u"ANSI - Hebrew"},
    {1256, u"ANSI - Arabic"},
    {1257, u"ANSI - Baltic"},
    {1258, u"ANSI/OEM - Viet Nam"},
    {65001, u"UTF-8"},
};

// A single-byte page with its reverse mapping: UTF-16 unit -> byte, sorted by
// unit for a binary search. When two bytes give the same unit the lower byte
// wins.
class TSingleBytePage {
 public:
  explicit TSingleBytePage(const TzdSingleByteCodePage& aPage) : fToUnicode(aPage.ToUnicode) {
    for (unsigned b = 0; b < 256; ++b) fReverse[b] = {fToUnicode[b], static_cast<uint8_t>(b)};
    std::stable_sort(fReverse.begin(), fReverse.end(),
                     [](const Entry& x, const Entry& y) { return x.Unit < y.Unit; });
    for (unsigned u = 0; u < fLow.size(); ++u) fLow[u] = SearchUnicode(static_cast<char16_t>(u));
  }

  char16_t ToUnicode(uint8_t aByte) const { return fToUnicode[aByte]; }

  // The units below 0x100 (ASCII and Latin-1, most of the text of the Latin
  // pages) are answered from a table built with the search itself.
  char FromUnicode(char16_t aUnit) const { return aUnit < fLow.size() ? fLow[aUnit] : SearchUnicode(aUnit); }

  char SearchUnicode(char16_t aUnit) const {
    if (aUnit < 0x80 && fToUnicode[aUnit] == aUnit) return static_cast<char>(aUnit);
    auto it = std::lower_bound(fReverse.begin(), fReverse.end(), aUnit,
                               [](const Entry& e, char16_t u) { return e.Unit < u; });
    if (it != fReverse.end() && it->Unit == aUnit) return static_cast<char>(it->Byte);
    return kDefaultChar;
  }

 private:
  struct Entry {
    char16_t Unit;
    uint8_t Byte;
  };
  const char16_t* fToUnicode;
  std::array<Entry, 256> fReverse{};
  std::array<char, 256> fLow{};
};

const TSingleBytePage* FindSingleBytePage(uint32_t aCodePage) {
  // Built once, on first use; read-only afterwards.
  static const std::vector<std::pair<uint32_t, std::unique_ptr<TSingleBytePage>>> pages = [] {
    std::vector<std::pair<uint32_t, std::unique_ptr<TSingleBytePage>>> v;
    for (size_t i = 0; i < kzdSingleByteCodePageCount; ++i) {
      v.emplace_back(kzdSingleByteCodePages[i].CodePage,
                     std::make_unique<TSingleBytePage>(kzdSingleByteCodePages[i]));
    }
    return v;
  }();
  for (const auto& p : pages) {
    if (p.first == aCodePage) return p.second.get();
  }
  return nullptr;
}

const TMultiBytePage* FindMultiBytePage(uint32_t aCodePage) {
  for (const TMultiBytePage& p : kMultiBytePages) {
    if (p.CodePage == aCodePage) return &p;
  }
  return nullptr;
}

// ICU converters are not shared between threads: each thread keeps its own,
// opened on first use and closed when the thread ends.
class TThreadConverters {
 public:
  ~TThreadConverters() {
    for (auto& entry : fConverters) ucnv_close(entry.second);
  }

  UConverter* Get(const TMultiBytePage& aPage) {
    auto it = fConverters.find(aPage.CodePage);
    if (it != fConverters.end()) return it->second;
    UErrorCode err = U_ZERO_ERROR;
    UConverter* conv = ucnv_open(aPage.IcuName, &err);
    if (U_FAILURE(err) || conv == nullptr) return nullptr;
    if (aPage.CodePage != kzdCpUtf8) {
      ucnv_setSubstChars(conv, &kDefaultChar, 1, &err);
      if (U_FAILURE(err)) {
        ucnv_close(conv);
        return nullptr;
      }
    }
    fConverters.emplace(aPage.CodePage, conv);
    return conv;
  }

 private:
  std::unordered_map<uint32_t, UConverter*> fConverters;
};

UConverter* ThreadConverter(const TMultiBytePage& aPage) {
  thread_local TThreadConverters converters;
  return converters.Get(aPage);
}

uint32_t ResolveCodePage(uint32_t aCodePage) {
  if (aCodePage == kzdCpAcp) return zdDefaultCodePage();
  if (aCodePage == kzdCpThreadAcp) {
    int32_t cp = zdThreadLocaleCodePage();
    return cp > 0 ? static_cast<uint32_t>(cp) : zdDefaultCodePage();
  }
  return aCodePage;
}

int Fail(int aErrno) {
  errno = aErrno;
  return 0;
}

// Converts with ICU into aTarget, or measures when aTargetLength is 0. The
// invalid and unmappable parts are substituted by the converter's callbacks
// (the default ones: U+FFFD or the page's substitution character).
int IcuToUnicode(UConverter* aConv, const char* aSource, int aSourceLength, char16_t* aTarget, int aTargetLength) {
  ucnv_reset(aConv);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_toUChars(aConv, aTargetLength == 0 ? nullptr : reinterpret_cast<UChar*>(aTarget),
                            aTargetLength, aSource, aSourceLength, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) return aTargetLength == 0 ? n : Fail(E2BIG);
  if (U_FAILURE(err)) return Fail(EINVAL);
  return n;
}

int IcuFromUnicode(UConverter* aConv, const char16_t* aSource, int aSourceLength, char* aTarget, int aTargetLength) {
  ucnv_reset(aConv);
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = ucnv_fromUChars(aConv, aTargetLength == 0 ? nullptr : aTarget, aTargetLength,
                              reinterpret_cast<const UChar*>(aSource), aSourceLength, &err);
  if (err == U_BUFFER_OVERFLOW_ERROR) return aTargetLength == 0 ? n : Fail(E2BIG);
  if (U_FAILURE(err)) return Fail(EINVAL);
  return n;
}

}  // namespace

uint32_t zdDefaultCodePage() { return gDefaultCodePage.load(std::memory_order_relaxed); }

bool zdSetDefaultCodePage(uint32_t aCodePage) {
  if (!zdIsCodePageAvailable(aCodePage)) return false;
  gDefaultCodePage.store(aCodePage, std::memory_order_relaxed);
  return true;
}

uint32_t zdCodePageMaxCharSize(uint32_t aCodePage) {
  const uint32_t cp = ResolveCodePage(aCodePage);
  if (FindSingleBytePage(cp) != nullptr) return 1;
  if (FindMultiBytePage(cp) == nullptr) return 0;
  return cp == kzdCpUtf8 ? 4 : 2;
}

bool zdIsCodePageAvailable(uint32_t aCodePage) {
  return FindSingleBytePage(aCodePage) != nullptr || FindMultiBytePage(aCodePage) != nullptr;
}

const TzdStringList& zdSystemCodePages() {
  static const TzdStringList list = [] {
    TzdStringList l;
    l.SetSorted(true);
    for (const TCodePageName& entry : kCodePageNames) {
      if (!zdIsCodePageAvailable(entry.CodePage)) continue;
      l.AddObject(entry.Name, reinterpret_cast<void*>(static_cast<uintptr_t>(entry.CodePage)));
    }
    return l;
  }();
  return list;
}

int32_t zdCodePageByName(std::u16string_view aName) {
  const TzdStringList& list = zdSystemCodePages();
  int index;
  if (!list.Find(aName, index)) return -1;
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(list.GetObject(index)));
}

std::u16string zdCodePageName(uint32_t aCodePage) {
  const TzdStringList& list = zdSystemCodePages();
  int index = list.IndexOfObject(reinterpret_cast<void*>(static_cast<uintptr_t>(aCodePage)));
  return index < 0 ? std::u16string(u"<Unknown>") : list.Get(index);
}

int zdMultiByteToWideChar(uint32_t aCodePage, const char* aSource, int aSourceLength, char16_t* aTarget,
                          int aTargetLength) {
  if (aSource == nullptr || aSourceLength <= 0 || aTargetLength < 0 || (aTargetLength > 0 && aTarget == nullptr)) {
    return Fail(EINVAL);
  }
  const uint32_t cp = ResolveCodePage(aCodePage);
  if (const TSingleBytePage* page = FindSingleBytePage(cp)) {
    if (aTargetLength == 0) return aSourceLength;
    if (aTargetLength < aSourceLength) return Fail(E2BIG);
    for (int i = 0; i < aSourceLength; ++i) aTarget[i] = page->ToUnicode(static_cast<uint8_t>(aSource[i]));
    return aSourceLength;
  }
  if (const TMultiBytePage* page = FindMultiBytePage(cp)) {
    UConverter* conv = ThreadConverter(*page);
    if (conv == nullptr) return Fail(EINVAL);
    return IcuToUnicode(conv, aSource, aSourceLength, aTarget, aTargetLength);
  }
  return Fail(EINVAL);
}

int zdWideCharToMultiByte(uint32_t aCodePage, const char16_t* aSource, int aSourceLength, char* aTarget,
                          int aTargetLength) {
  if (aSource == nullptr || aSourceLength <= 0 || aTargetLength < 0 || (aTargetLength > 0 && aTarget == nullptr)) {
    return Fail(EINVAL);
  }
  const uint32_t cp = ResolveCodePage(aCodePage);
  if (const TSingleBytePage* page = FindSingleBytePage(cp)) {
    // A surrogate pair is one character the page cannot hold: one default
    // character for the pair, as for any other character outside the page.
    int n = 0;
    for (int i = 0; i < aSourceLength; ++i) {
      if (U16_IS_LEAD(aSource[i]) && i + 1 < aSourceLength && U16_IS_TRAIL(aSource[i + 1])) ++i;
      ++n;
    }
    if (aTargetLength == 0) return n;
    if (aTargetLength < n) return Fail(E2BIG);
    int o = 0;
    for (int i = 0; i < aSourceLength; ++i) {
      if (U16_IS_LEAD(aSource[i]) && i + 1 < aSourceLength && U16_IS_TRAIL(aSource[i + 1])) {
        ++i;
        aTarget[o++] = kDefaultChar;
      } else {
        aTarget[o++] = page->FromUnicode(aSource[i]);
      }
    }
    return o;
  }
  if (const TMultiBytePage* page = FindMultiBytePage(cp)) {
    UConverter* conv = ThreadConverter(*page);
    if (conv == nullptr) return Fail(EINVAL);
    return IcuFromUnicode(conv, aSource, aSourceLength, aTarget, aTargetLength);
  }
  return Fail(EINVAL);
}
