/*
 * Keeps a list of strings, each paired with an untyped object pointer, and offers index access,
 * name/value lines, text splitting and sorting. One comparison, chosen by the case flag, drives
 * searching and ordering alike. While the sorted flag is set, Find does a binary search and
 * supplies the insert position for new strings, so calls that would place text at a chosen index
 * are refused. The object pointers are stored and copied but not freed here.
 */
#include "engine/base/zdllStrings.h"

#include <utility>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllSort.h"

namespace {

// Folds to upper case and leaves accented letters alone. The direction affects order: '_' (95)
// sorts after the folded letters (65 to 90), whereas before lower-case ones it would come first.
char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

const char16_t kIndexError[] = u"Index de liste hors limites (%d)";
const char16_t kDuplicateError[] = u"Liste de cha\u00EEnes n'autorise pas les doublons";
const char16_t kSortedError[] = u"Op\u00E9ration non autoris\u00E9e sur des listes de cha\u00EEnes tri\u00E9es";

}  // namespace

// Compares UTF-16 units by number, independent of any locale. When one text is a prefix of the
// other, the shorter comes first, so "ab" precedes "abc".
int TzdStringList::CompareOrdinal(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int TzdStringList::CompareOrdinalIgnoreCase(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = FoldAscii(a[i]), y = FoldAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

int TzdStringList::CompareStrings(std::u16string_view a, std::u16string_view b) const {
  return slCaseSensitive ? CompareOrdinal(a, b) : CompareOrdinalIgnoreCase(a, b);
}

void TzdStringList::IndexError(int aIndex) const { throw EzdListError(zdFormat(kIndexError, {aIndex})); }

void TzdStringList::CheckIndex(int aIndex) const {
  if (aIndex < 0 || aIndex >= Count()) IndexError(aIndex);
}

const std::u16string& TzdStringList::Get(int aIndex) const {
  CheckIndex(aIndex);
  return slItems[aIndex].Text;
}

void TzdStringList::Put(int aIndex, const std::u16string& aText) {
  // New text could break the order Find relies on. PutObject has no such check because objects
  // play no part in the order.
  if (slSorted) throw EzdListError(kSortedError);
  CheckIndex(aIndex);
  slItems[aIndex].Text = aText;
}

void* TzdStringList::GetObject(int aIndex) const {
  CheckIndex(aIndex);
  return slItems[aIndex].Object;
}

void TzdStringList::PutObject(int aIndex, void* aObject) {
  CheckIndex(aIndex);
  slItems[aIndex].Object = aObject;
}

// An unsorted list appends and ignores the duplicate setting. In a sorted one Find yields the
// position: dupIgnore returns the existing index and drops the new object, while dupAccept inserts
// ahead of the equal strings.
int TzdStringList::AddObject(const std::u16string& aText, void* aObject) {
  int index;
  if (!slSorted) {
    index = Count();
  } else if (Find(aText, index)) {
    switch (slDuplicates) {
      case TzdDuplicates::dupIgnore:
        return index;
      case TzdDuplicates::dupError:
        throw EzdListError(kDuplicateError);
      case TzdDuplicates::dupAccept:
        break;
    }
  }
  slItems.insert(slItems.begin() + index, Item{aText, aObject});
  return index;
}

void TzdStringList::AddStrings(const TzdStringList& aOther) {
  for (int i = 0; i < aOther.Count(); ++i) AddObject(aOther.slItems[i].Text, aOther.slItems[i].Object);
}

void TzdStringList::InsertObject(int aIndex, const std::u16string& aText, void* aObject) {
  if (slSorted) throw EzdListError(kSortedError);
  // Count() itself is allowed here, unlike in CheckIndex, and means appending.
  if (aIndex < 0 || aIndex > Count()) IndexError(aIndex);
  slItems.insert(slItems.begin() + aIndex, Item{aText, aObject});
}

void TzdStringList::Delete(int aIndex) {
  CheckIndex(aIndex);
  slItems.erase(slItems.begin() + aIndex);
}

void TzdStringList::Clear() { slItems.clear(); }

void TzdStringList::Exchange(int aIndex1, int aIndex2) {
  if (slSorted) throw EzdListError(kSortedError);
  CheckIndex(aIndex1);
  CheckIndex(aIndex2);
  std::swap(slItems[aIndex1], slItems[aIndex2]);
}

// aNewIndex is the final position, after removal: moving 0 to 2 in [a, b, c] first leaves [b, c]
// and then gives [b, c, a].
void TzdStringList::Move(int aCurIndex, int aNewIndex) {
  if (aCurIndex == aNewIndex) return;
  CheckIndex(aCurIndex);
  CheckIndex(aNewIndex);
  Item item = std::move(slItems[aCurIndex]);
  slItems.erase(slItems.begin() + aCurIndex);
  slItems.insert(slItems.begin() + aNewIndex, std::move(item));
}

void TzdStringList::Assign(const TzdStringList& aOther) {
  if (this == &aOther) return;
  slItems = aOther.slItems;
}

int TzdStringList::IndexOf(std::u16string_view aText) const {
  if (slSorted) {
    int index;
    return Find(aText, index) ? index : -1;
  }
  for (int i = 0; i < Count(); ++i) {
    if (CompareStrings(slItems[i].Text, aText) == 0) return i;
  }
  return -1;
}

int TzdStringList::IndexOfObject(const void* aObject) const {
  for (int i = 0; i < Count(); ++i) {
    if (slItems[i].Object == aObject) return i;
  }
  return -1;
}

// Needs items ordered by CompareStrings. aIndex receives the first match, or the place where the
// text belongs: in [a, c, c, e], "c" gives 1 and "d" gives 3.
bool TzdStringList::Find(std::u16string_view aText, int& aIndex) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) >> 1;
    int c = CompareStrings(slItems[mid].Text, aText);
    if (c < 0) {
      lo = mid + 1;
    } else {
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // Without accepted duplicates one match is enough: lo now exceeds hi, which ends the loop
        // with lo on the match. Otherwise the search continues left to the first equal string.
        if (slDuplicates != TzdDuplicates::dupAccept) lo = mid;
      }
    }
  }
  aIndex = lo;
  return found;
}

// Scans linearly even when sorted, because the order covers whole lines, not names. The name ends
// at the first separator, so with '=' the line "a=b=c" has name "a" and value "b=c".
int TzdStringList::IndexOfName(std::u16string_view aName) const {
  for (int i = 0; i < Count(); ++i) {
    const std::u16string& s = slItems[i].Text;
    size_t p = s.find(slNameValueSeparator);
    if (p != std::u16string::npos && CompareStrings(std::u16string_view(s).substr(0, p), aName) == 0) return i;
  }
  return -1;
}

std::u16string TzdStringList::GetName(int aIndex) const {
  const std::u16string& s = Get(aIndex);
  size_t p = s.find(slNameValueSeparator);
  return p == std::u16string::npos ? std::u16string() : s.substr(0, p);
}

std::u16string TzdStringList::GetValueFromIndex(int aIndex) const {
  const std::u16string& s = Get(aIndex);
  size_t p = s.find(slNameValueSeparator);
  return p == std::u16string::npos ? std::u16string() : s.substr(p + 1);
}

// An empty result can mean a missing name or an empty value; IndexOfName tells them apart.
std::u16string TzdStringList::GetValue(std::u16string_view aName) const {
  int i = IndexOfName(aName);
  return i < 0 ? std::u16string() : GetValueFromIndex(i);
}

void TzdStringList::SetValue(std::u16string_view aName, std::u16string_view aValue) {
  int i = IndexOfName(aName);
  // An empty value removes the first line with that name, or does nothing if there is none.
  if (aValue.empty()) {
    if (i >= 0) Delete(i);
    return;
  }
  std::u16string line(aName);
  line += slNameValueSeparator;
  line += aValue;
  if (i < 0) {
    Add(line);
  } else if (slSorted) {
    Delete(i);
    Add(line);
  } else {
    slItems[i].Text = line;
  }
}

std::u16string TzdStringList::GetText() const {
  std::u16string out;
  for (const Item& item : slItems) {
    out += item.Text;
    out += u"\r\n";
  }
  return out;
}

// Accepts CR, LF and CR LF as line ends. A final line end adds no empty string, so text from
// GetText splits back into the same lines, while "a\r\n\r\nb" keeps its empty middle line.
void TzdStringList::SetText(std::u16string_view aText) {
  Clear();
  size_t start = 0, i = 0;
  while (i < aText.size()) {
    char16_t c = aText[i];
    if (c == u'\r' || c == u'\n') {
      Add(std::u16string(aText.substr(start, i - start)));
      if (c == u'\r' && i + 1 < aText.size() && aText[i + 1] == u'\n') ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < aText.size()) Add(std::u16string(aText.substr(start)));
}

void TzdStringList::SetSorted(bool aSorted) {
  if (slSorted == aSorted) return;
  // Sorting comes before the flag is set, so the flag does not vouch for items still out of order.
  if (aSorted) Sort();
  slSorted = aSorted;
}

void TzdStringList::SetCaseSensitive(bool aCaseSensitive) {
  if (slCaseSensitive == aCaseSensitive) return;
  // The flag must change before sorting, since CompareStrings reads it.
  slCaseSensitive = aCaseSensitive;
  if (slSorted) Sort();
}

void TzdStringList::Sort() {
  CustomSort([](const TzdStringList& l, int a, int b) { return l.CompareStrings(l.slItems[a].Text, l.slItems[b].Text); });
}

// Swaps whole items, so objects stay with their strings. aCompare receives current indexes, which
// refer to other items after each swap. Find needs the CompareStrings order, so a different order
// suits unsorted lists only.
void TzdStringList::CustomSort(const std::function<int(const TzdStringList&, int, int)>& aCompare) {
  if (Count() > 1) {
    zdQuickSort(
        0, Count() - 1, [&](int32_t i, int32_t j) { return aCompare(*this, i, j); },
        [&](int32_t i, int32_t j) { std::swap(slItems[i], slItems[j]); });
  }
}
