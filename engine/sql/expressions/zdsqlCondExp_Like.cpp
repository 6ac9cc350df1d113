// The LIKE and MATCH predicates; see zdsqlCondExp_Like.h.
#include "engine/sql/expressions/zdsqlCondExp_Like.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <cstring>

#include "engine/base/zdllException.h"
#include "engine/base/zdllFormat.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp_Factors.h"
#include "engine/sql/expressions/zdsqlCondExp_Literals.h"
#include "engine/sql/expressions/zdsqlCondExp_Operands.h"

namespace {

// Both wildcards are looked for in the mask, not in the pattern text. The mask has one unit per
// pattern unit, so an escaped "%" or "_" stays in the text while its mask position holds kEscaped.
constexpr char16_t kAnyRun = u'%';
constexpr char16_t kAnyOne = u'_';
// The mask character of an escaped position: compared exactly.
constexpr char16_t kEscaped = u' ';

// aSource upper-cased into aTarget (same length): ASCII by table, anything
// else by the simple Unicode mapping per code point; a character whose
// upper case would need a unit more or less stays as it is.
void FoldInto(std::u16string_view aSource, std::u16string& aTarget) {
  // Source and target keep the same length, so a position in the folded text is the same position
  // in the original. For the pattern this means that folding before the escape pass moves nothing.
  aTarget.resize(aSource.size());
  const size_t n = aSource.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t c = aSource[i];
    if (c < 0x80) {
      aTarget[i] = (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
    } else if (U16_IS_LEAD(c) && i + 1 < n && U16_IS_TRAIL(aSource[i + 1])) {
      // A pair is folded as one code point, since neither half has an upper case of its own. If
      // the result would fit one unit, both halves are kept as they were, because writing one unit
      // would shift the rest.
      const UChar32 cp = u_toupper(U16_GET_SUPPLEMENTARY(c, aSource[i + 1]));
      aTarget[i] = cp > 0xFFFF ? U16_LEAD(cp) : c;
      aTarget[i + 1] = cp > 0xFFFF ? U16_TRAIL(cp) : aSource[i + 1];
      ++i;
    } else if (U16_IS_SURROGATE(c)) {
      // A surrogate without its partner is no character and is copied unchanged.
      aTarget[i] = c;
    } else {
      const UChar32 cp = u_toupper(c);
      aTarget[i] = cp <= 0xFFFF ? static_cast<char16_t>(cp) : c;
    }
  }
}

// Tests for "_" alone: a part is cut out between "%" signs, so its mask holds none. Parts without
// "_" get an empty mask, which sends them to the faster plain comparison.
template <class S>
bool HasWildcard(const S& aMask) {
  return aMask.find(kAnyOne) != S::npos;
}

// The segment equals the text at aText (the text has at least aLen units).
template <class S>
bool MatchAt(const S& aSegment, const typename S::value_type* aText) {
  return S::traits_type::compare(aSegment.data(), aText, aSegment.size()) == 0;
}

// Compares unit by unit and skips the positions where the mask has "_". The caller must have made
// sure that aText holds at least aSegment.size() units, as no length is checked here.
template <class S>
bool MatchMaskedAt(const S& aSegment, const S& aMask, const typename S::value_type* aText) {
  const size_t n = aSegment.size();
  for (size_t i = 0; i < n; ++i)
    if (aMask[i] != kAnyOne && aSegment[i] != aText[i]) return false;
  return true;
}

// An empty mask stands for "no wildcard in this part", not for an empty part.
template <class S>
bool MatchPart(const S& aSegment, const S& aMask, const typename S::value_type* aText) {
  return aMask.empty() ? MatchAt(aSegment, aText) : MatchMaskedAt(aSegment, aMask, aText);
}

// The position behind the leftmost match of aSegment in aText[aStart,
// aEnd), or npos; the range holds at least the segment's length.
template <class S>
size_t FindPart(const S& aSegment, const S& aMask, const typename S::value_type* aText, size_t aStart, size_t aEnd) {
  using Traits = typename S::traits_type;
  // Needs a non-empty segment: the code below reads aSegment[0] and compares len - 1 further
  // units, which would wrap around for length 0. MatchSplit skips empty parts before it calls.
  const size_t len = aSegment.size();
  // Cannot go below aStart, because the caller has compared the segment's size with aEnd - aStart.
  // For a segment of 2 in the range [1, 4) the last start is 2.
  const size_t last = aEnd - len;  // the last place a match can start
  if (!aMask.empty()) {
    // With a wildcard in the segment the first unit may be "_", so there is no fixed character to
    // jump to and every start is tried.
    for (size_t p = aStart; p <= last; ++p)
      if (MatchMaskedAt(aSegment, aMask, aText + p)) return p + len;
    return S::npos;
  }
  const auto first = aSegment[0];
  for (size_t p = aStart; p <= last; ++p) {
    // Traits::find jumps to the next place where the first unit occurs. The count last - p + 1
    // covers the starts p to last, so the comparison below stays inside aEnd.
    const auto* hit = Traits::find(aText + p, last - p + 1, first);
    if (hit == nullptr) break;
    p = static_cast<size_t>(hit - aText);
    // The first unit is known to agree, so the rest is compared from the second on. On a mismatch
    // the loop goes on one unit behind the hit.
    if (Traits::compare(aSegment.data() + 1, hit + 1, len - 1) == 0) return p + len;
  }
  return S::npos;
}

// Lead at the start, trail at the end, each floating part at its leftmost
// place after the one before (see the header).
template <class S, class F>
bool MatchSplit(const S& aLead, const S& aLeadMask, const S& aTrail, const S& aTrailMask, const std::vector<F>& aFloats,
                bool aFullMask, const typename S::value_type* aText, size_t aLen) {
  // The empty text is settled before any pointer arithmetic: it matches if the pattern left no
  // part at all, as the empty pattern does.
  if (aLen == 0) return aLead.empty() && aTrail.empty() && aFloats.empty();
  // From here [pos, end) is the stretch still free for the floating parts: the lead raises pos,
  // the trail lowers end, and each floating part found moves pos behind itself.
  size_t pos = 0;
  if (!aLead.empty()) {
    if (aLen < aLead.size() || !MatchPart(aLead, aLeadMask, aText)) return false;
    pos = aLead.size();
  }
  // A pattern without "%" is all lead, so nothing may be left over: "abc" matches the text "abc"
  // but not "abcd", where aLen is 4 and pos is 3.
  if (aFullMask) return aLen == pos;
  size_t end = aLen;
  if (!aTrail.empty()) {
    if (aLen < aTrail.size()) return false;
    end = aLen - aTrail.size();
    // Lead and trail may not share units. For "ab%bc" and the text "abc", pos is 2 and end is 1,
    // so it fails although each part fits when taken alone.
    if (end < pos || !MatchPart(aTrail, aTrailMask, aText + end)) return false;
  }
  // With no floating part the fixed ends have decided the match. A pattern without any part gives
  // false here, since this text is not empty; the lone "%" is answered earlier by MatchAll.
  if (aFloats.empty()) return !aLead.empty() || !aTrail.empty();
  for (const F& part : aFloats) {
    // Keeps FindPart's precondition. The subtraction cannot wrap: end is not below pos after the
    // trail test, and each hit ends at or before end.
    if (part.Pattern.size() > end - pos) return false;
    if (part.Pattern.empty()) continue;
    // Taking the leftmost place is enough, as it leaves the most room for later parts. For
    // "a%bc%d" and "axbcd" the range is [1, 4), "bc" is found at 2, and pos becomes 4.
    pos = FindPart(part.Pattern, part.Mask, aText, pos, end);
    if (pos == S::npos) return false;
  }
  return true;
}

// Decides whether a text needs matching by code points. A lone surrogate counts as one unit either
// way, so it does not call for the conversion.
bool HasSurrogatePair(const char16_t* aText, size_t aLen) {
  for (size_t i = 0; i + 1 < aLen; ++i)
    if (U16_IS_LEAD(aText[i]) && U16_IS_TRAIL(aText[i + 1])) return true;
  return false;
}

// A text as code points (a lone surrogate stays one); with a mask of the
// same units, the mask is carried along.
std::u32string CodePoints(std::u16string_view aText, std::u16string_view aMask = {}, std::u32string* aMaskOut = nullptr) {
  std::u32string result;
  result.reserve(aText.size());
  if (aMaskOut != nullptr) aMaskOut->clear();
  for (size_t i = 0; i < aText.size(); ++i) {
    char32_t cp = aText[i];
    // The mask is read at the first unit of a pair, because i has moved on to the second by the
    // time the mask is written. Text and mask so stay equally long in code points.
    const size_t at = i;
    if (U16_IS_LEAD(aText[i]) && i + 1 < aText.size() && U16_IS_TRAIL(aText[i + 1])) {
      cp = static_cast<char32_t>(U16_GET_SUPPLEMENTARY(aText[i], aText[i + 1]));
      ++i;
    }
    result += cp;
    if (aMaskOut != nullptr && !aMask.empty()) {
      // Only whether a position is the wildcard counts in a mask.
      *aMaskOut += aMask[at] == kAnyOne ? char32_t(kAnyOne) : char32_t(kEscaped);
    }
  }
  return result;
}

}  // namespace

// Applies the same mapping for every locale and keeps the length, which the constructor relies on
// when it folds the pattern and the escape character separately and then compares them.
std::u16string zdSqlLocaleUpperCase(std::u16string_view aText, TzdLocaleDescriptor* /*aLocale*/) {
  std::u16string result;
  FoldInto(aText, result);
  return result;
}

// ---------------------------------------------------------------------------
// TzdSqlLikePattern

struct TzdSqlLikePattern::TCodePointParts {
  // The same parts as the pattern's own, held as UTF-32 so that one position is one code point.
  // MatchSplit is a template and runs over either form.
  struct TFloat {
    std::u32string Pattern;
    std::u32string Mask;
  };
  std::u32string Lead, LeadMask, Trail, TrailMask;
  std::vector<TFloat> Floats;
};

TzdSqlLikePattern::TzdSqlLikePattern(std::u16string_view aSearchPattern, TzdLocaleDescriptor* aSearchPatternLocale,
                                     std::u16string_view aEscape, bool aIgnoreCase) {
  // Tested on the pattern as given. The lone "%" must be caught here, as splitting it leaves no
  // parts and MatchSplit would then refuse any non-empty text.
  MatchAll = aSearchPattern == u"%";
  FIgnoreCase = aIgnoreCase;
  std::u16string source(aSearchPattern);
  // Just the first unit of the escape text counts. An empty text gives an empty escape, and the
  // loop below then treats no character as one.
  std::u16string escape(aEscape.substr(0, 1));
  if (aIgnoreCase) {
    // The escape character is folded with the pattern, so that a lower-case
    // one is still found.
    source = zdSqlLocaleUpperCase(source, aSearchPatternLocale);
    escape = zdSqlLocaleUpperCase(escape, aSearchPatternLocale);
  }
  std::u16string pattern, mask;
  pattern.reserve(source.size());
  mask.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    // An escape character at the very end has nothing to escape and is taken as an ordinary
    // character. With "!" as escape, "a!%b%" becomes the text "a%b%", and the mask has a blank at
    // position 1, so just the last "%" is a wildcard.
    if (!escape.empty() && source[i] == escape[0] && i + 1 < source.size()) {
      pattern += source[++i];
      mask += kEscaped;
    } else {
      pattern += source[i];
      // An ordinary character stands in the mask as itself. Its value is not compared with
      // anything but the two wildcards.
      mask += source[i];
    }
  }
  // This is the pattern after folding and with the escape characters taken out, so it can no
  // longer tell an escaped wildcard from a real one.
  FSearchPattern = pattern;
  Split(std::move(pattern), std::move(mask));
  // The split leaves a mask in place just for parts with "_", so a non-empty mask is the sign that
  // the wide form is needed.
  bool wildcard = !FLeadMask.empty() || !FTrailMask.empty();
  for (const TFloatPattern& part : FloatPatterns) wildcard = wildcard || !part.Mask.empty();
  if (!wildcard) return;
  // Without "_" a unit-wise match never cuts a pair of a valid text: only
  // with one are the parts needed as code points.
  auto parts = std::make_shared<TCodePointParts>();
  parts->Lead = CodePoints(FLeadPattern, FLeadMask, &parts->LeadMask);
  parts->Trail = CodePoints(FTrailPattern, FTrailMask, &parts->TrailMask);
  for (const TFloatPattern& part : FloatPatterns) {
    TCodePointParts::TFloat wide;
    wide.Pattern = CodePoints(part.Pattern, part.Mask, &wide.Mask);
    parts->Floats.push_back(std::move(wide));
  }
  // Stays null for patterns without "_", and MatchChars takes that as the sign to match by units
  // whatever the text holds.
  FCodePoints = std::move(parts);
}

void TzdSqlLikePattern::Split(std::u16string aPattern, std::u16string aMask) {
  // Both strings must have the same length, as they are cut at the same positions. The empty
  // pattern returns here, before aMask[0] and back() are read, and leaves all parts empty and
  // FullMask unset.
  if (aPattern.empty()) return;
  // A pattern that does not begin with "%" has a lead that must stand at the start of the text.
  // Searching the mask passes over an escaped "%".
  if (aMask[0] != kAnyRun) {
    const size_t p = aMask.find(kAnyRun);
    if (p == std::u16string::npos) {
      FLeadPattern = aPattern;
      if (HasWildcard(aMask)) FLeadMask = aMask;
      // FullMask says that the lead is the whole pattern, so MatchSplit also demands that the text
      // ends with it.
      FullMask = true;
      return;
    }
    FLeadPattern = aPattern.substr(0, p);
    if (HasWildcard(FLeadMask = aMask.substr(0, p)) == false) FLeadMask.clear();
    aPattern.erase(0, p);
    aMask.erase(0, p);
  }
  if (aMask.back() != kAnyRun) {
    // The mask begins with "%" here, so rfind always finds one. For "%bc%d" q is 4: the trail is
    // "d" and "%bc%" remains.
    const size_t q = aMask.rfind(kAnyRun) + 1;
    FTrailPattern = aPattern.substr(q);
    if (HasWildcard(FTrailMask = aMask.substr(q)) == false) FTrailMask.clear();
    aPattern.erase(q);
    aMask.erase(q);
  }
  // Now aMask begins and ends with "%": what lies between each two of them
  // is a floating part (empty for two adjacent ones).
  aPattern.erase(0, 1);
  // Taking off the first "%" leaves each part followed by its closing "%": "%a%%b%" becomes
  // "a%%b%" and gives "a", an empty part and "b".
  aMask.erase(0, 1);
  while (!aPattern.empty()) {
    const size_t p = aMask.find(kAnyRun);
    TFloatPattern part;
    part.Pattern = aPattern.substr(0, p);
    part.Mask = aMask.substr(0, p);
    if (!HasWildcard(part.Mask)) part.Mask.clear();
    FloatPatterns.push_back(std::move(part));
    if (p == std::u16string::npos) break;
    aPattern.erase(0, p + 1);
    aMask.erase(0, p + 1);
  }
}

// The literal text that each match must begin with: the lead up to its first "_". "ab_c%" gives
// "ab", while an escaped "_" is kept because its mask position is not a wildcard. A pattern that
// begins with "%" gives the empty text.
std::u16string TzdSqlLikePattern::GetPrefix() const {
  const size_t cut = FLeadMask.find(kAnyOne);
  return cut == std::u16string::npos ? FLeadPattern : FLeadPattern.substr(0, cut);
}

bool TzdSqlLikePattern::MatchChars(const char16_t* aText, size_t aLen) const {
  if (FCodePoints != nullptr && HasSurrogatePair(aText, aLen)) {
    // "_" must take a whole surrogate pair: matched as code points.
    const TCodePointParts& parts = *FCodePoints;
    // Converted for each text that holds a pair. Matched by units, the pattern "_" would fail for
    // one character outside the basic plane, which is two units long; as code points both lengths
    // are 1.
    const std::u32string text = CodePoints(std::u16string_view(aText, aLen));
    return MatchSplit(parts.Lead, parts.LeadMask, parts.Trail, parts.TrailMask, parts.Floats, FullMask, text.data(),
                      text.size());
  }
  return MatchSplit(FLeadPattern, FLeadMask, FTrailPattern, FTrailMask, FloatPatterns, FullMask, aText, aLen);
}

// Does no folding of its own. For a pattern built with aIgnoreCase, whose parts are upper-cased,
// the caller has to pass text that is already folded the same way.
bool TzdSqlLikePattern::MatchString(std::u16string_view aText) const {
  if (MatchAll) return true;
  return MatchChars(aText.data(), aText.size());
}

bool TzdSqlLikePattern::MatchText(std::u16string_view aText) {
  if (MatchAll) return true;
  if (!FIgnoreCase) return MatchChars(aText.data(), aText.size());
  // The buffer is a member, so its memory is reused from row to row. It also makes this method
  // change the object: one pattern must not match two texts at the same time.
  FoldInto(aText, FFolded);
  return MatchChars(FFolded.data(), FFolded.size());
}

bool TzdSqlLikePattern::Find(const TzdVariant& aTextToSearch, TzdLocaleDescriptor* /*aLocale*/) {
  // Comes before the type test, so a lone "%" accepts a blob value, which with any other pattern
  // raises the exception below.
  if (MatchAll) return true;
  if (zdSqlIsBlobValue(aTextToSearch)) throw EzdInternalSQLException(u"Type mismatch");
  const TzdVarType kind = aTextToSearch.GetType();
  if (kind == TzdVarType::OleStr || kind == TzdVarType::UString) {
    // Matched in place: a wide string needs no copy per row.
    std::u16string_view text = aTextToSearch.GetText();
    // The text ends at its first NUL. Without one, find gives npos and substr keeps the whole
    // text.
    text = text.substr(0, text.find(u'\0'));
    return MatchText(text);
  }
  return MatchText(zdSqlValueToText(aTextToSearch));
}

// ---------------------------------------------------------------------------
// TzdSqlCPLike

namespace {

// The text of an operand's value, NULL giving the empty text.
std::u16string OperandText(TzdSqlSimpleExpression* aExpr, TzdSqlContext* aContext) {
  // Used for the pattern and the escape character. A NULL pattern thus becomes the empty pattern,
  // which matches the empty text alone, and a NULL escape works as if no ESCAPE was given.
  TzdVariant value;
  aExpr->GetValue(aContext, value);
  return value.IsNull() ? std::u16string() : zdSqlValueToText(value);
}

// aText without the leading and trailing units up to U+0020.
std::u16string_view TrimBlanks(std::u16string_view aText) {
  // The result is a view into the caller's text, so that text must outlive it. Text made of blanks
  // alone gives an empty view.
  size_t first = 0, last = aText.size();
  while (first < last && aText[first] <= u' ') ++first;
  while (last > first && aText[last - 1] <= u' ') --last;
  return aText.substr(first, last - first);
}

// The prefix an index range is read by. With IGNORE CASE the prefix is
// upper-cased by the LIKE's own mapping, and an index that ignores case
// folds by its own (its code page's table, or another case): the two agree
// on ASCII letters only, so the range stops before the first other
// character and the pattern decides the rest row by row.
std::u16string KeyPrefix(const TzdSqlLikePattern& aPattern) {
  // For the prefix "ABÉC" with IGNORE CASE the key prefix is "AB". A prefix that starts with such
  // a character becomes empty, and IsRelationTo then offers no range.
  std::u16string prefix = aPattern.GetPrefix();
  if (aPattern.GetIgnoreCase()) {
    const auto other = std::find_if(prefix.begin(), prefix.end(), [](char16_t c) { return c >= 0x80; });
    prefix.erase(other, prefix.end());
  }
  return prefix;
}

// Passes null through, so an absent optional operand stays absent. The cast relies on Clone giving
// back a node of the same class as the one it was called on.
template <class T>
TzdSqlOwned<T> CloneOf(T* aNode, TzdSqlNode* aParent) {
  if (aNode == nullptr) return nullptr;
  return TzdSqlOwned<T>(static_cast<T*>(aNode->Clone(aParent).release()));
}

// One rewrite inside a value expression: its factors' in turn.
bool SimplifyOperand(TzdSqlSimpleExpression* aExpr) {
  // Stops at the first factor that changed, as the rewrite may have altered the tree that is being
  // walked. True tells the caller that something was rewritten.
  for (int32_t t = 0; t < aExpr->GetTermCount(); ++t) {
    TzdSqlTerm* term = aExpr->GetTerm(t);
    for (int32_t f = 0; f < term->GetFactorCount(); ++f)
      if (term->GetFactor(f)->Simplify()) return true;
  }
  return false;
}

}  // namespace

TzdSqlCPLike::~TzdSqlCPLike() = default;

// The compiled pattern holds folded or unfolded text depending on this flag, and PreparePattern
// compares just the pattern and escape texts. Without the reset it would go on using a pattern
// made for the other setting; the prefix expression derived from it goes too.
void TzdSqlCPLike::SetIgnoreCase(bool aValue) {
  FIgnoreCase = aValue;
  LikePattern.reset();
  FArgExpression.reset();
}

bool TzdSqlCPLike::PatternIsStatic(TzdSqlContext* aContext) {
  return FPatternExp->HasStaticValue(aContext) && (!FEscapeExp || FEscapeExp->HasStaticValue(aContext));
}

// Computes the result once if value, pattern and escape are all constant. The flags are set before
// GetValue is called, because GetValue asks HasStaticValue itself and must compute here rather
// than hand out a ConstantValue that is not yet filled.
void TzdSqlCPLike::CheckIfStatic(TzdSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!FSimpleExp->HasStaticValue(aContext) || !PatternIsStatic(aContext)) return;
  ConstantValue = TzdVariant();
  TzdVariant value;
  GetValue(aContext, value);
  // Kept as a value, not a Boolean: a constant NULL operand stays NULL.
  ConstantValue = std::move(value);
  // Set last, so an exception during the evaluation leaves the node marked as not static.
  FHasStaticValue = true;
}

// Returns the compiled pattern and compiles it again just when its text may have changed. The
// object belongs to this node, and the pointer is good until the next compile, SetIgnoreCase or
// Clear.
TzdSqlLikePattern* TzdSqlCPLike::PreparePattern(TzdSqlContext* aContext) {
  if (LikePattern && PatternIsStatic(aContext)) return LikePattern.get();
  std::u16string pattern = OperandText(FPatternExp.get(), aContext);
  std::u16string escape = FEscapeExp ? OperandText(FEscapeExp.get(), aContext) : std::u16string();
  // A pattern that is not static is evaluated at each call, but the same text as last time keeps
  // the compiled form. A parameter that holds one value for a whole run is so compiled once.
  if (LikePattern && pattern == FCompiledPattern && escape == FCompiledEscape) return LikePattern.get();
  LikePattern = std::make_unique<TzdSqlLikePattern>(pattern, FPatternExp->GetLocaleDesc(aContext), escape,
                                                    FIgnoreCase);
  FCompiledPattern = std::move(pattern);
  FCompiledEscape = std::move(escape);
  return LikePattern.get();
}

void TzdSqlCPLike::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  if (!TypeChecked) TypeCheck(aContext);
  TzdVariant value;
  FSimpleExp->GetValue(aContext, value);
  // A NULL value gives NULL with and without NOT, and the pattern is not even evaluated for such a
  // row.
  if (value.IsNull()) {
    aResult = TzdVariant::Null();
    return;
  }
  TzdSqlLikePattern* pattern = PreparePattern(aContext);
  bool found;
  if (Padded && !zdSqlIsBlobValue(value)) {
    // The trimmed view below points into this string, so it has to live until the match is done.
    const std::u16string text = zdSqlValueToText(value);
    const std::u16string_view trimmed = TrimBlanks(text);
    // A value of blanks only is matched as it is.
    found = pattern->MatchText(trimmed.empty() ? std::u16string_view(text) : trimmed);
  } else {
    found = pattern->Find(value, SimpleExpLocaleDesc);
  }
  // The comparison works as an exclusive or: NOT LIKE turns the found result round.
  aResult = TzdVariant::Boolean(found != FNegated);
}

// Accepts inline text and blob types and raises a statement error for others. It also fills
// SimpleExpLocaleDesc and Padded, so it must have run before GetValue matches a row.
void TzdSqlCPLike::TypeCheck(TzdSqlContext* aContext) {
  const TzdFieldType type = FSimpleExp->GetType(aContext);
  if (zdIsInlineTextType(type))
    FPatternExp->MatchType(aContext, type);
  else if (zdIsBlobType(type))
    FPatternExp->MatchType(aContext, zdtNullString);
  else
    RaiseStatementError(zdFormat(u"The LIKE operator cannot be applied to columns of type %s",
                                 {std::u16string(zdFieldTypeNames(type).DisplayName)}));
  SimpleExpLocaleDesc = FSimpleExp->GetLocaleDesc(aContext);
  // A non-zero decimals value on the text operand switches on the trimming of blanks in GetValue.
  Padded = FSimpleExp->GetDecimals(aContext) != 0;
  TypeChecked = true;
}

// The operands are validated first, since TypeCheck asks the value for its type, locale and
// decimals.
void TzdSqlCPLike::Validate(TzdSqlContext* aContext) {
  FSimpleExp->Validate(aContext);
  FPatternExp->Validate(aContext);
  if (FEscapeExp) FEscapeExp->Validate(aContext);
  TypeCheck(aContext);
}

// Dropping TypeChecked makes the next GetValue run TypeCheck again, which fills the locale and
// Padded from the new binding.
void TzdSqlCPLike::Unbind() {
  FPatternExp->Unbind();
  if (FEscapeExp) FEscapeExp->Unbind();
  FSimpleExp->Unbind();
  // The locale belongs to what the value was bound to.
  TypeChecked = false;
  SimpleExpLocaleDesc = nullptr;
  Padded = false;
}

// Leaves FNegated and FIgnoreCase alone; Assign and LoadFromStream, which call this first, set
// both themselves.
void TzdSqlCPLike::Clear() {
  FSimpleExp.reset();
  FPatternExp.reset();
  FEscapeExp.reset();
  FArgExpression.reset();
  LikePattern.reset();
  FCompiledPattern.clear();
  FCompiledEscape.clear();
  TypeChecked = false;
  ResetStaticCheck();
}

// The class is checked before the static cast. Compiled pattern, prefix expression and constant
// result are not copied: the new node makes its own on first use.
void TzdSqlCPLike::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCPLike*>(aSource);
  Clear();
  FSimpleExp = CloneOf(source->FSimpleExp.get(), this);
  FPatternExp = CloneOf(source->FPatternExp.get(), this);
  FEscapeExp = CloneOf(source->FEscapeExp.get(), this);
  FNegated = source->FNegated;
  FIgnoreCase = source->FIgnoreCase;
}

TzdSqlNodePtr TzdSqlCPLike::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCPLike> copy(zdCreate<TzdSqlCPLike>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlCPLike::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlCPLike*>(aNode);
  // The dynamic_cast also lets a derived class through, so typeid is compared to make sure that
  // both nodes are of exactly the same class.
  return other != nullptr && typeid(*other) == typeid(*this) && NodesIdentical(FSimpleExp.get(), other->FSimpleExp.get()) &&
         FNegated == other->FNegated && FIgnoreCase == other->FIgnoreCase &&
         NodesIdentical(FPatternExp.get(), other->FPatternExp.get()) &&
         NodesIdentical(FEscapeExp.get(), other->FEscapeExp.get());
}

std::u16string TzdSqlCPLike::ToString() {
  std::u16string text = FSimpleExp->ToString();
  if (FNegated) text += u" NOT";
  text += u" LIKE " + FPatternExp->ToString();
  if (FEscapeExp) text += u" ESCAPE " + FEscapeExp->ToString();
  if (FIgnoreCase) text += u" IGNORE CASE";
  return text;
}

void TzdSqlCPLike::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  FSimpleExp->Traverse(aCallback, aUserData, aIncludeNested);
  FPatternExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FEscapeExp) FEscapeExp->Traverse(aCallback, aUserData, aIncludeNested);
}

// The order is the stream format: LoadFromStream reads escape, the two flags, pattern and value in
// just this sequence, so both must be changed together.
void TzdSqlCPLike::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNodeOpt(FEscapeExp.get());
  aStream.WriteBool(FIgnoreCase);
  aStream.WriteBool(FNegated);
  aStream.WriteNode(FPatternExp.get());
  aStream.WriteNode(FSimpleExp.get());
}

void TzdSqlCPLike::LoadFromStream(TzdSqlPSMReader& aStream) {
  Clear();
  TzdSqlNodePtr escape = aStream.ReadNodeOpt(this);
  // The type is tested while the smart pointer still owns the node, so a wrong one is freed when
  // the exception leaves. Ownership passes on the next line.
  if (escape && dynamic_cast<TzdSqlSimpleExpression*>(escape.get()) == nullptr) zdRaiseInvalidCast();
  FEscapeExp.reset(static_cast<TzdSqlSimpleExpression*>(escape.release()));
  FIgnoreCase = aStream.ReadBool();
  FNegated = aStream.ReadBool();
  FPatternExp = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  FSimpleExp = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
}

// --- the planner's questions -------------------------------------------------

bool TzdSqlCPLike::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  return zdSqlOperandIsDeterministic(FSimpleExp.get(), aContext, aWithinRow) &&
         (!FEscapeExp || zdSqlOperandIsDeterministic(FEscapeExp.get(), aContext, aWithinRow)) &&
         zdSqlOperandIsDeterministic(FPatternExp.get(), aContext, aWithinRow);
}

bool TzdSqlCPLike::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return zdSqlOperandDependsOn(FSimpleExp.get(), aContext, aTable) ||
         zdSqlOperandDependsOn(FPatternExp.get(), aContext, aTable);
}

bool TzdSqlCPLike::RefersTo(const std::u16string& aTableName) {
  return zdSqlOperandRefersTo(FSimpleExp.get(), aTableName, nullptr) ||
         zdSqlOperandRefersTo(FPatternExp.get(), aTableName, nullptr) ||
         (FEscapeExp && zdSqlOperandRefersTo(FEscapeExp.get(), aTableName, nullptr));
}

bool TzdSqlCPLike::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return zdSqlOperandRefersTo(FSimpleExp.get(), aTableName, &aColumnName) ||
         zdSqlOperandRefersTo(FPatternExp.get(), aTableName, &aColumnName) ||
         (FEscapeExp && zdSqlOperandRefersTo(FEscapeExp.get(), aTableName, &aColumnName));
}

bool TzdSqlCPLike::RefersToContextVars(TzdSqlContext* aContext) {
  return zdSqlOperandRefersToContextVars(FSimpleExp.get(), aContext) ||
         zdSqlOperandRefersToContextVars(FPatternExp.get(), aContext) ||
         (FEscapeExp && zdSqlOperandRefersToContextVars(FEscapeExp.get(), aContext));
}

bool TzdSqlCPLike::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  return zdSqlOperandAllQualified(FSimpleExp.get(), aAliasName, aQualRefList);
}

// True if the value is a column of that table and neither pattern nor escape is itself a column.
// In the second test table and column serve merely as output places.
bool TzdSqlCPLike::IsRelationOnlyTo(const std::u16string& aTableName) {
  std::u16string table, column;
  if (!zdSqlOperandIsColumn(FSimpleExp.get(), table, column) || !zdSqlSameIdentifier(table, aTableName)) return false;
  return !zdSqlOperandIsColumn(FPatternExp.get(), table, column) &&
         !(FEscapeExp && zdSqlOperandIsColumn(FEscapeExp.get(), table, column));
}

// Judges the raw pattern text without a context, so whatever cannot be known in advance counts as
// a scan: a parameter, an ESCAPE clause, a pattern that is not deterministic or one whose
// evaluation fails.
bool TzdSqlCPLike::RequiresTableScan() {
  bool hasParam = false;
  FPatternExp->Traverse(
      [&hasParam](TzdSqlNode* aNode, void*) {
        if (zdSqlExactCast<TzdSqlFacParm>(aNode) != nullptr) hasParam = true;
      },
      nullptr, true);
  if (hasParam || FEscapeExp || !zdSqlOperandIsDeterministic(FPatternExp.get(), nullptr, false)) return true;
  std::u16string pattern;
  try {
    pattern = OperandText(FPatternExp.get(), nullptr);
  } catch (const EzdBaseException&) {
    return true;
  }
  if (pattern.size() < 2 || pattern.find(kAnyOne) != std::u16string::npos) return true;
  const size_t firstRun = pattern.find(kAnyRun);
  // There must be a "%" with literal text before it. "ab%" and "a%b" give false, while "%ab" and
  // "abc" give true.
  return firstRun == 0 || firstRun == std::u16string::npos;
}

bool TzdSqlCPLike::IsConstantFilterOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable1) {
  if (RequiresTableScan()) return false;
  TzdSqlFieldProxy* field = nullptr;
  bool sameCase = false;
  // Just the yes or no is used; field and sameCase are there because the call needs them.
  return zdSqlOperandIsFieldFrom(FSimpleExp.get(), aContext, aTable1, field, sameCase);
}

bool TzdSqlCPLike::IsConstantFilterOnColumn(TzdSqlContext* /*aContext*/, TzdSqlTableProxy* aTable1,
                                            std::u16string& aColumnName) {
  std::u16string table;
  if (RequiresTableScan() || !zdSqlOperandIsColumn(FSimpleExp.get(), table, aColumnName)) return false;
  // The field lookup answers nil for an unknown name: nothing to swallow.
  if (!table.empty() && !zdSqlSameIdentifier(table, aTable1->GetAlias())) return false;
  // A column without a table name passes the test above, so the table is asked whether it has such
  // a field. aColumnName may be filled even when the answer is false.
  return aTable1->FieldByName(aColumnName) != nullptr;
}

// Offers the predicate to the planner as a comparison of a field with a prefix. The field must
// come from aTable and the pattern must hold still for a whole run; a pattern taken from a column
// changes per row and gives no range.
bool TzdSqlCPLike::IsRelationTo(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                                TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression, bool& aSameCase,
                                bool& aIsNullTest, bool /*aRaiseExceptions*/) {
  aArgExpression = nullptr;
  aIsNullTest = false;
  if (!zdSqlOperandIsFieldFrom(FSimpleExp.get(), aContext, aTable, aFieldReferenced, aSameCase) ||
      !PatternIsFixedPerRun(aContext))
    return false;
  const bool isStatic = PatternIsStatic(aContext);
  const TzdSqlLikePattern* pattern = PreparePattern(aContext);
  const std::u16string prefix = KeyPrefix(*pattern);
  // Without a literal start, as in "%abc" or "_bc", there is nothing to position an index on.
  if (prefix.empty()) return false;
  // Made once and kept by this node, so the pointer handed out stays valid until SetIgnoreCase or
  // Clear. Reuse also works for a parameter, as its expression reads the current prefix at each
  // evaluation.
  if (!FArgExpression) FArgExpression = MakeStringExpression(prefix, !isStatic);
  aArgExpression = FArgExpression.get();
  // The parameter's next value may hold a wildcard, so it is never taken
  // as a whole value; the predicate stays tested per row.
  const bool whole = isStatic && pattern->GetFullMask() && prefix.size() == pattern->GetLeadPattern().size();
  // "abc" is whole, since its prefix is the full lead. "ab_" has FullMask too, but its prefix "ab"
  // is shorter than its lead, and "abc%" has no FullMask, so neither counts as a whole value.
  if (whole)
    aOperator = FNegated ? roNE : roEQ;
  else
    aOperator = FNegated ? roDoesNotBeginWith : roBeginsWith;
  // With IGNORE CASE the prefix is upper case.
  aSameCase = aSameCase && !FIgnoreCase;
  return true;
}

namespace {

// The prefix of a LIKE's pattern as the pattern stands when the value is
// read: an index range set for each execution follows the parameter. The
// literal it holds gives its type and its text in the optimizer log.
class TLikePrefixExpression : public TzdSqlSimpleExpression {
 public:
  // The owner is kept as a plain pointer. That holds because the LIKE node owns this expression
  // through FArgExpression and so outlives it.
  explicit TLikePrefixExpression(TzdSqlCPLike* aOwner) : TzdSqlSimpleExpression(aOwner), FOwner(aOwner) {}
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override {
    aResult = TzdVariant::UString(FOwner->CurrentPrefix(aContext));
  }
  // Reported as not static on purpose: a cached value would freeze the prefix of the first
  // execution, and a new parameter value would still be read with the old range.
  void CheckIfStatic(TzdSqlContext* /*aContext*/) override {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
  }

 private:
  TzdSqlCPLike* FOwner;
};

}  // namespace

// Goes through PreparePattern, so a changed parameter is compiled here before its prefix is taken.
std::u16string TzdSqlCPLike::CurrentPrefix(TzdSqlContext* aContext) { return KeyPrefix(*PreparePattern(aContext)); }

bool TzdSqlCPLike::PatternIsFixedPerRun(TzdSqlContext* aContext) {
  if (PatternIsStatic(aContext)) return true;
  // A parameter counts as fixed although it is not static: its value can differ between executions
  // but not between the rows of one.
  auto fixed = [aContext](TzdSqlSimpleExpression* aExp) {
    return aExp->IsParameter() || aExp->HasStaticValue(aContext);
  };
  return fixed(FPatternExp.get()) && (!FEscapeExp || fixed(FEscapeExp.get()));
}

TzdSqlOwned<TzdSqlSimpleExpression> TzdSqlCPLike::MakeStringExpression(const std::u16string& aText,
                                                                       bool aCurrentPrefix) {
  TzdSqlOwned<TzdSqlSimpleExpression> expr(aCurrentPrefix ? zdCreate<TLikePrefixExpression>(this)
                                                          : zdCreate<TzdSqlSimpleExpression>(this));
  // Builds the chain a parsed string constant has: expression, term, factor, literal. Each node is
  // created with the one above it as parent.
  TzdSqlTerm* term = expr->AddTerm(zdCreate<TzdSqlTerm>(expr.get()));
  auto* factor = static_cast<TzdSqlFacLit*>(term->AddFactor(zdCreate<TzdSqlFacLit>(term)));
  auto* literal = zdCreate<TzdSQLStringLiteral>(factor);
  // The literal's source text keeps quotes doubled.
  std::u16string source;
  // The prefix O'Neil is stored as O''Neil.
  for (char16_t c : aText) {
    source += c;
    if (c == u'\'') source += c;
  }
  literal->SetValueStr(source);
  factor->SetLiteral(literal);
  return expr;
}

// Makes at most one rewrite per call, and those inside the operands come first. True means that
// the tree has changed and another call may find more.
bool TzdSqlCPLike::Simplify() {
  if (SimplifyOperand(FSimpleExp.get()) || SimplifyOperand(FPatternExp.get()) ||
      (FEscapeExp && SimplifyOperand(FEscapeExp.get())))
    return true;
  TzdSqlFac* factor = zdSqlOperandFactor(FSimpleExp.get());
  TzdSqlSimpleExpression* argument = nullptr;
  if (factor == nullptr || !factor->IsUpperExpr(argument) || argument == nullptr) return false;
  // The argument lies inside the old value expression. It is cloned in full before the assignment
  // frees that expression, so it is not read after its end.
  FSimpleExp = CloneOf(argument, this);
  SetIgnoreCase(true);
  // The constant result and the type check were made for the operand just replaced, so both are
  // dropped.
  ResetStaticCheck();
  TypeChecked = false;
  return true;
}

// ---------------------------------------------------------------------------
// TzdSqlCPMatch

namespace {

// Casts across to the interface that does the matching. A missing subquery or one without that
// interface fails the assertion, so callers can use the result without a test.
IzdSqlMatchSource* MatchSourceOf(TzdSqlNode* aSubQuery) {
  auto* source = dynamic_cast<IzdSqlMatchSource*>(aSubQuery);
  zdAssert(source != nullptr, u"zdsqlCondExp_Like");
  return source;
}

}  // namespace

// Passes the value's type to the subquery, which has to know it before MatchSourceValue is asked.
// GetValue makes sure of this order through TypeChecked.
void TzdSqlCPMatch::TypeCheck(TzdSqlContext* aContext) {
  MatchSourceOf(FSubQuery.get())->MatchSourceType(aContext, FSimpleExp->GetType(aContext));
  TypeChecked = true;
}

// The subquery decides the match, including what a NULL value means under the given option, as the
// value is passed on unchecked. The result is a Boolean in each case, not NULL as LIKE can give.
void TzdSqlCPMatch::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (!TypeChecked) TypeCheck(aContext);
  TzdVariant value;
  FSimpleExp->GetValue(aContext, value);
  aResult = TzdVariant::Boolean(MatchSourceOf(FSubQuery.get())->MatchSourceValue(aContext, value, FOption, FUnique));
}

// The type check is not made here but at the first GetValue.
void TzdSqlCPMatch::Validate(TzdSqlContext* aContext) { FSimpleExp->Validate(aContext); }

bool TzdSqlCPMatch::IsCorrelatedSubquery(TzdSqlContext* aContext) {
  return FSimpleExp && zdSqlOperandIsCorrelated(FSimpleExp.get(), aContext);
}

bool TzdSqlCPMatch::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  return FSimpleExp && zdSqlOperandIsDeterministic(FSimpleExp.get(), aContext, aWithinRow);
}

bool TzdSqlCPMatch::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return (FSimpleExp && zdSqlOperandDependsOn(FSimpleExp.get(), aContext, aTable)) ||
         (FSubQuery && zdSqlOperandDependsOn(FSubQuery.get(), aContext, aTable));
}

bool TzdSqlCPMatch::RefersTo(const std::u16string& aTableName) {
  return FSimpleExp && zdSqlOperandRefersTo(FSimpleExp.get(), aTableName, nullptr);
}

bool TzdSqlCPMatch::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FSimpleExp && zdSqlOperandRefersTo(FSimpleExp.get(), aTableName, &aColumnName);
}

bool TzdSqlCPMatch::RefersToContextVars(TzdSqlContext* aContext) {
  return FSimpleExp && zdSqlOperandRefersToContextVars(FSimpleExp.get(), aContext);
}

bool TzdSqlCPMatch::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  return zdSqlOperandAllQualified(FSimpleExp.get(), aAliasName, aQualRefList) &&
         zdSqlOperandAllQualified(FSubQuery.get(), aAliasName, aQualRefList);
}

// One rewrite per call, the value's first. The cast gives null for a missing subquery or one that
// is no root node, and the answer is then false.
bool TzdSqlCPMatch::Simplify() {
  if (FSimpleExp && SimplifyOperand(FSimpleExp.get())) return true;
  auto* sub = dynamic_cast<TzdSqlRootNode*>(FSubQuery.get());
  return sub != nullptr && sub->Simplify();
}

// FUnique and FOption keep their values; Assign and LoadFromStream set them afterwards.
void TzdSqlCPMatch::Clear() {
  FSimpleExp.reset();
  FSubQuery.reset();
  TypeChecked = false;
}

void TzdSqlCPMatch::Unbind() {
  if (FSimpleExp) FSimpleExp->Unbind();
  if (auto* sub = dynamic_cast<TzdSqlRootNode*>(FSubQuery.get())) sub->Unbind();
  // The type passed to the subquery came from the old binding, so it has to be passed again.
  TypeChecked = false;
}

void TzdSqlCPMatch::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCPMatch*>(aSource);
  Clear();
  FSimpleExp = CloneOf(source->FSimpleExp.get(), this);
  FSubQuery = CloneOf(source->FSubQuery.get(), this);
  FUnique = source->FUnique;
  FOption = source->FOption;
}

TzdSqlNodePtr TzdSqlCPMatch::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCPMatch> copy(zdCreate<TzdSqlCPMatch>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlCPMatch::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlCPMatch*>(aNode);
  return other != nullptr && typeid(*other) == typeid(*this) &&
         NodesIdentical(FSimpleExp.get(), other->FSimpleExp.get()) && FUnique == other->FUnique &&
         FOption == other->FOption && NodesIdentical(FSubQuery.get(), other->FSubQuery.get());
}

// An unspecified option adds no word, so the text reads like "a MATCH UNIQUE FULL (...)" or
// plainly "a MATCH (...)".
std::u16string TzdSqlCPMatch::ToString() {
  std::u16string text = FSimpleExp->ToString() + u" MATCH";
  if (FUnique) text += u" UNIQUE";
  if (FOption == moPartial) text += u" PARTIAL";
  if (FOption == moFull) text += u" FULL";
  return text + u" (" + FSubQuery->ToString() + u")";
}

void TzdSqlCPMatch::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSimpleExp) FSimpleExp->Traverse(aCallback, aUserData, aIncludeNested);
  // The subquery is entered just when the caller wants nested queries; the LIKE node, by contrast,
  // visits its operands either way.
  if (FSubQuery && aIncludeNested) FSubQuery->Traverse(aCallback, aUserData, aIncludeNested);
}

// LoadFromStream reads option, UNIQUE flag, value and subquery in this same order.
void TzdSqlCPMatch::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(FOption);
  aStream.WriteBool(FUnique);
  aStream.WriteNodeOpt(FSimpleExp.get());
  aStream.WriteNodeOpt(FSubQuery.get());
}

void TzdSqlCPMatch::LoadFromStream(TzdSqlPSMReader& aStream) {
  Clear();
  const int32_t option = aStream.ReadInt();
  // The number is checked before it becomes an enum value. The test relies on moUnspec being the
  // lowest and moFull the highest option, so a new one has to go between them or move the bound.
  if (option < moUnspec || option > moFull) throw EzdReadError(kzdReadErrorText);
  FOption = static_cast<TzdSqlMatchOption>(option);
  FUnique = aStream.ReadBool();
  TzdSqlNodePtr value = aStream.ReadNodeOpt(this);
  if (value && dynamic_cast<TzdSqlSimpleExpression*>(value.get()) == nullptr) zdRaiseInvalidCast();
  FSimpleExp.reset(static_cast<TzdSqlSimpleExpression*>(value.release()));
  // Any kind of node is accepted here; whether it can serve as a match source shows in
  // MatchSourceOf at the first type check.
  FSubQuery = aStream.ReadNodeOpt(this);
}
