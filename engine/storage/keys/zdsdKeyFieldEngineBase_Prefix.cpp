// Prefix bounds of text compared under a locale (GetPartialBounds).
//
// A partial comparison cuts both texts to a number of characters and
// collates the cuts. Under a locale the texts whose cut equals a value P are
// not next to each other in an index, but they are held between two bounds
// made from the primary weights (the letters, before accents and case):
//
// - Every text whose cut equals P at the compared levels has P's primary
//   weights W at the start of its own, unless a contraction of the
//   collation joins the cut's last characters with those after it (the
//   Czech "ch" of "cha" cut after "c"). The characters that can stand in a
//   contraction before its last one (heads), and the non-starters a
//   contraction may skip, are collected with their primary weights; W less
//   its longest tail of such weights that begins with a head's is Q: every
//   match begins with Q, whatever it continues with.
// - Low bound: the longest head of P whose weights begin Q. When that head
//   has fewer weights than Q, or when every match has more weights than Q
//   (a tail was cut off and every contraction has a primary weight), every
//   match sorts after it by its letters alone. When nothing was cut off and
//   the head is P itself, every match is P's cut followed by more, which
//   sorts after P at every level as long as accents compare forwards and
//   contractions weigh; otherwise a head with fewer weights is taken.
// - High bound (UTF-16): the longest head of P whose weights begin Q,
//   followed by U+FFFF up to the key's length: the collation keeps U+FFFF
//   above every other character, so every match sorts below. (A stored text
//   that continues with U+FFFF itself could sort above; no text in
//   interchange holds that noncharacter.)
// - High bound (single-byte text): a head of P with fewer weights than Q
//   followed by the character of the code page whose first weight is the
//   least above Q's next weight, left out: every match sorts below at that
//   weight.
// Every bound is checked against the weights it must have before it is
// used; a bound that fails its check is replaced by a looser one, and at
// worst the side stays open. The cursor tests each key between the bounds
// with the partial comparison itself.
#include <unicode/uchar.h>
#include <unicode/ucol.h>
#include <unicode/ucoleitr.h>
#include <unicode/uset.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "engine/storage/keys/zdsdKeyFieldEngineBase.h"
#include "engine/storage/keys/zdsdKeyFieldEngineBase_Collation.h"

using TWeights = std::vector<uint32_t>;

struct TzdPrefixCollation {
  UCollator* Collator = nullptr;  // the engine's (not owned)
  bool Shifted = false;           // variable characters weigh nothing at the primary level
  uint32_t VariableTop = 0;
  bool ForwardSecondary = true;   // accents compare forwards
  bool ContractionsWeigh = true;  // every contraction has a primary weight
  // The primary weights of the characters that stand before the last one
  // in a contraction (heads), and of the non-starters a contraction may
  // skip to reach a later character of its own; sorted.
  TWeights HeadWeights;
  TWeights SkipWeights;
  // A contraction may begin with a character without primary weight and
  // skip non-starters: a tail of skipped weights alone may belong to it.
  bool SkipStartsTail = false;
  uint32_t MaxWeight = 0;  // U+FFFF's, 0 when the collation lacks it
  // Single-byte compare code pages: each byte's first primary weight, in
  // ascending order of weight.
  std::vector<std::pair<uint32_t, uint8_t>> BytesByWeight;

  // The primary weights of a text, as the comparison uses them.
  TWeights Weights(std::u16string_view aText) const;
  // The weights of aText that every text whose cut equals it begins with:
  // its weights less the longest tail a contraction across the cut could
  // have taken (a head's weights, then heads' or skipped weights).
  size_t SureWeights(const TWeights& aWeights) const;
};

void TzdPrefixCollationDeleter::operator()(TzdPrefixCollation* aCollation) const { delete aCollation; }

TWeights TzdPrefixCollation::Weights(std::u16string_view aText) const {
  TWeights weights;
  UErrorCode error = U_ZERO_ERROR;
  UCollationElements* elements =
      ucol_openElements(Collator, reinterpret_cast<const UChar*>(aText.data()), static_cast<int32_t>(aText.size()), &error);
  if (U_FAILURE(error)) return weights;
  // A 32-bit weight comes as its high half, then a continuation with the
  // low half.
  bool continues = false;
  for (;;) {
    const int32_t element = ucol_next(elements, &error);
    if (element == UCOL_NULLORDER || U_FAILURE(error)) break;
    const auto half = static_cast<uint32_t>(ucol_primaryOrder(element));
    if ((element & 0xC0) == 0xC0) {
      if (continues) weights.back() |= half;
      continue;
    }
    continues = false;
    const uint32_t weight = half << 16;
    if (weight == 0 || (Shifted && weight <= VariableTop)) continue;
    weights.push_back(weight);
    continues = true;
  }
  ucol_closeElements(elements);
  return weights;
}

size_t TzdPrefixCollation::SureWeights(const TWeights& aWeights) const {
  auto in = [](const TWeights& aSet, uint32_t aWeight) { return std::binary_search(aSet.begin(), aSet.end(), aWeight); };
  size_t sure = aWeights.size();
  for (size_t i = aWeights.size(); i > 0; --i) {
    const bool head = in(HeadWeights, aWeights[i - 1]);
    const bool skipped = in(SkipWeights, aWeights[i - 1]);
    if (!head && !skipped) break;
    if (head || SkipStartsTail) sure = i - 1;
  }
  return sure;
}

namespace {

std::u16string_view OneCodePoint(UChar32 aCodePoint, char16_t (&aBuffer)[2]) {
  int32_t length = 0;
  U16_APPEND_UNSAFE(aBuffer, length, aCodePoint);
  return {aBuffer, static_cast<size_t>(length)};
}

// The primary weights of every code point of aSet (below aMaxCcc when the
// set holds non-starters), sorted once.
TWeights WeightsOfSet(const TzdPrefixCollation& d, const USet* aSet, int32_t aMaxCcc) {
  TWeights weights;
  for (int32_t i = 0; i < uset_getItemCount(aSet); ++i) {
    UChar32 first = 0;
    UChar32 last = 0;
    UErrorCode error = U_ZERO_ERROR;
    if (uset_getItem(aSet, i, &first, &last, nullptr, 0, &error) != 0) continue;
    for (UChar32 c = first; c <= last; ++c) {
      if (aMaxCcc > 0 && u_getCombiningClass(c) >= aMaxCcc) continue;
      char16_t buffer[2];
      for (uint32_t w : d.Weights(OneCodePoint(c, buffer))) weights.push_back(w);
    }
  }
  std::sort(weights.begin(), weights.end());
  weights.erase(std::unique(weights.begin(), weights.end()), weights.end());
  return weights;
}

// Collects the characters that stand before the last one in a contraction
// (into aHeads), the highest class of a non-starter a contraction reaches
// after its first character, and whether every contraction weighs.
void ReadContractions(TzdPrefixCollation& d, USet* aHeads, int32_t& aMaxCcc, UErrorCode& aError) {
  zdForEachContraction(d.Collator, false, aError, [&](UChar32, UChar32, std::u16string_view contraction) {
    if (contraction.empty()) return;  // a range of single code points
    const auto length = static_cast<int32_t>(contraction.size());
    std::vector<UChar32> points;
    for (int32_t at = 0; at < length;) {
      UChar32 c = 0;
      U16_NEXT(contraction.data(), at, length, c);
      points.push_back(c);
    }
    for (size_t k = 0; k < points.size(); ++k) {
      if (k + 1 < points.size()) uset_add(aHeads, points[k]);
      if (k > 0) aMaxCcc = std::max<int32_t>(aMaxCcc, u_getCombiningClass(points[k]));
    }
    char16_t buffer[2];
    if (points.size() > 1 && u_getCombiningClass(points[1]) != 0 && d.Weights(OneCodePoint(points[0], buffer)).empty()) {
      d.SkipStartsTail = true;
    }
    if (d.Weights(contraction).empty()) d.ContractionsWeigh = false;
  });
}

// Each byte of a single-byte code page by its first weight; among equal
// first weights the character that collates first, so that a high bound
// made with it leaves out the fewest texts.
void OrderCodePage(TzdPrefixCollation& d, const char16_t* aTable) {
  for (int b = 1; b < 256; ++b) {
    const TWeights w = d.Weights(std::u16string_view(&aTable[b], 1));
    if (!w.empty()) d.BytesByWeight.emplace_back(w[0], static_cast<uint8_t>(b));
  }
  std::sort(d.BytesByWeight.begin(), d.BytesByWeight.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    const auto x = static_cast<UChar>(aTable[a.second]);
    const auto y = static_cast<UChar>(aTable[b.second]);
    const UCollationResult r = ucol_strcoll(d.Collator, &x, 1, &y, 1);
    return r == UCOL_LESS || (r == UCOL_EQUAL && a.second < b.second);
  });
}

// Reads the collation once: contractions, the non-starters they may skip,
// U+FFFF and the compare code page's characters. Nil when ICU cannot tell.
TzdPrefixCollation* MakePrefixCollation(UCollator* aCollator, const char16_t* aSingleByteTable) {
  auto* d = new TzdPrefixCollation;
  d->Collator = aCollator;
  UErrorCode error = U_ZERO_ERROR;
  d->Shifted = ucol_getAttribute(aCollator, UCOL_ALTERNATE_HANDLING, &error) == UCOL_SHIFTED;
  d->VariableTop = ucol_getVariableTop(aCollator, &error);
  d->ForwardSecondary = ucol_getAttribute(aCollator, UCOL_FRENCH_COLLATION, &error) != UCOL_ON;
  USet* heads = uset_openEmpty();
  USet* nonStarters = uset_openPattern(u"[:^ccc=0:]", -1, &error);
  // A non-starter is skipped only to reach a later non-starter of a higher
  // class.
  int32_t maxCcc = 0;
  if (U_SUCCESS(error)) ReadContractions(*d, heads, maxCcc, error);
  if (U_SUCCESS(error)) {
    d->HeadWeights = WeightsOfSet(*d, heads, 0);
    if (maxCcc > 0) d->SkipWeights = WeightsOfSet(*d, nonStarters, maxCcc);
  }
  uset_close(nonStarters);
  uset_close(heads);
  if (U_FAILURE(error)) {
    delete d;
    return nullptr;
  }
  if (const TWeights max = d->Weights(u"\uFFFF"); max.size() == 1) d->MaxWeight = max[0];
  if (aSingleByteTable != nullptr) OrderCodePage(*d, aSingleByteTable);
  return d;
}

bool StartsWith(const TWeights& aWeights, const TWeights& aHead) {
  return aHead.size() <= aWeights.size() && std::equal(aHead.begin(), aHead.end(), aWeights.begin());
}

// A cut text: its units and where each character ends.
struct TCut {
  std::u16string_view Units;
  std::vector<int32_t> Ends;  // Ends[j]: units of the first j characters

  TCut(std::u16string_view aText, int32_t aChars) {
    Ends.push_back(0);
    int32_t at = 0;
    const auto n = static_cast<int32_t>(aText.size());
    while (at < n && static_cast<int32_t>(Ends.size()) <= aChars) {
      U16_FWD_1(aText.data(), at, n);
      Ends.push_back(at);
    }
    Units = aText.substr(0, static_cast<size_t>(Ends.back()));
  }
  int32_t Chars() const { return static_cast<int32_t>(Ends.size()) - 1; }
  std::u16string_view Head(int32_t aChars) const { return Units.substr(0, static_cast<size_t>(Ends[aChars])); }
};

// The bounds of one cut under one collation (see the head of this unit).
class TPrefixBounds {
 public:
  TPrefixBounds(const TzdPrefixCollation& aCollation, std::u16string_view aText, int32_t aChars)
      : bCollation(aCollation), bCut(aText, aChars), bWeights(aCollation.Weights(bCut.Units)) {
    bSure.assign(bWeights.begin(), bWeights.begin() + static_cast<std::ptrdiff_t>(aCollation.SureWeights(bWeights)));
  }
  // Some weights begin every match: there are bounds.
  bool Bounded() const { return !bSure.empty(); }
  std::u16string_view Head(int32_t aChars) const { return bCut.Head(aChars); }

  // The characters of the cut that the low bound keeps (taken in).
  int32_t Low() const {
    TWeights v;
    int32_t low = bCut.Chars();
    while (low > 0 && !HeadWeights(low, v)) --low;
    if (low == 0) v.clear();
    const size_t q = bSure.size();
    const bool sound = v.size() < q || (q < bWeights.size() && bCollation.ContractionsWeigh) ||
                       (low == bCut.Chars() && bCollation.ForwardSecondary && bCollation.ContractionsWeigh);
    if (!sound) {
      do {
        --low;
      } while (low > 0 && !(HeadWeights(low, v) && v.size() < q));
    }
    return low;
  }

  // The high bound of UTF-16 text within aCapacity units (taken in): the
  // longest head that begins the sure weights, then U+FFFF; empty when none
  // fits.
  std::u16string HighWide(int32_t aCapacity) const {
    TWeights v;
    const TzdPrefixCollation& d = bCollation;
    for (int32_t j = bCut.Chars(); j >= 0; --j) {
      if (!HeadWeights(j, v)) continue;
      const size_t m = v.size();
      const int32_t room = aCapacity - bCut.Ends[j];
      if (room < 1 || d.MaxWeight == 0 || (m < bSure.size() && bSure[m] >= d.MaxWeight)) continue;
      std::u16string high(bCut.Head(j));
      high.append(static_cast<size_t>(room), u'\uFFFF');
      const TWeights u = d.Weights(high);
      if (u.size() > m && StartsWith(u, v) && u[m] == d.MaxWeight) return high;
    }
    return {};
  }

  // The high bound of single-byte text within aCapacity bytes (left out):
  // the first aChars characters of the cut, then aByte, whose first weight
  // is the least above the next sure weight. False when none is found.
  bool HighSingleByte(int32_t aCapacity, const char16_t* aTable, int32_t& aChars, uint8_t& aByte) const {
    TWeights v;
    const TzdPrefixCollation& d = bCollation;
    for (int32_t j = bCut.Chars(); j >= 0; --j) {
      if (!HeadWeights(j, v)) continue;
      const size_t m = v.size();
      if (m >= bSure.size() || j + 1 > aCapacity) continue;
      auto next = std::find_if(d.BytesByWeight.begin(), d.BytesByWeight.end(),
                               [&](const auto& aByteWeight) { return aByteWeight.first > bSure[m]; });
      for (int tries = 0; next != d.BytesByWeight.end() && tries < 4; ++next, ++tries) {
        std::u16string high(bCut.Head(j));
        high += aTable[next->second];
        const TWeights u = d.Weights(high);
        if (u.size() > m && StartsWith(u, v) && u[m] > bSure[m]) {
          aChars = j;
          aByte = next->second;
          return true;
        }
      }
    }
    return false;
  }

 private:
  // The weights of the first j characters, when they begin the sure ones.
  bool HeadWeights(int32_t j, TWeights& aWeights) const {
    aWeights = bCollation.Weights(bCut.Head(j));
    return StartsWith(bSure, aWeights);
  }

  const TzdPrefixCollation& bCollation;
  TCut bCut;
  TWeights bWeights;
  TWeights bSure;
};

}  // namespace

const TzdPrefixCollation* TzdCompositeKeyFieldEngine::PrefixCollation() const {
  std::call_once(ckfePrefixOnce, [this] {
    ckfePrefixCollation.reset(MakePrefixCollation(ckfeCollator, ckfeCompareTable));
  });
  return ckfePrefixCollation.get();
}

void TzdCompositeKeyFieldEngine::GetPartialBounds(const void* aPart, int32_t aPartialLen, void* aLow,
                                                  TzdPartBound& aLowBound, void* aHigh,
                                                  TzdPartBound& aHighBound) const {
  aLowBound = zdpbNone;
  aHighBound = zdpbNone;
  const bool wide = ckfeFieldType == zdtWideString;
  if (GetPartialKeepsOrder() || aPartialLen <= 0 || aPartialLen == kzdPartialLenOfSecond) return;
  if (!wide && ckfeCompareTable == nullptr) return;  // multi-byte text: characters of several bytes
  const TzdPrefixCollation* d = PrefixCollation();
  if (d == nullptr) return;

  std::u16string text;
  std::string bytes;
  ReadPartText(aPart, text, bytes);
  const TPrefixBounds bounds(*d, text, aPartialLen == kzdPartialLenOfFirst ? static_cast<int32_t>(text.size())
                                                                           : aPartialLen);
  if (!bounds.Bounded()) return;  // every match may begin anywhere
  const int32_t low = bounds.Low();
  WritePart(bounds.Head(low), std::string_view(bytes).substr(0, static_cast<size_t>(low)), aLow);
  aLowBound = zdpbInclusive;
  if (wide) {
    const std::u16string high = bounds.HighWide(PartCapacity());
    if (high.empty()) return;
    WritePart(high, {}, aHigh);
    aHighBound = zdpbInclusive;
    return;
  }
  int32_t chars = 0;
  uint8_t next = 0;
  if (!bounds.HighSingleByte(PartCapacity(), ckfeCompareTable, chars, next)) return;
  WritePart({}, bytes.substr(0, static_cast<size_t>(chars)) + static_cast<char>(next), aHigh);
  aHighBound = zdpbExclusive;
}
