// Value comparison; see zdsqlCondExp_Compare.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

#include <cmath>
#include <cstring>

#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies_Field.h"

namespace {

// Decides how two SQL values relate, from raw variants or straight from record bytes.
// zdSqlEvalRelOp is the full path: it settles NULL and BLOB operands first, then checks the
// locales, picks one, trims padded strings and hands over to zdSqlCompareTyped, which tries the
// tolerant match for = and <> and otherwise reads the three-way code of zdSqlCompareVariants.
// zdSqlCreateNativeComparer offers a shortcut for two fields whose equal bytes mean equal values,
// and answers nil when the long path must be taken. The distinct set hashes and compares under one
// stored locale.
bool IsStringLiteralLocale(const TzdLocaleDescriptor* aL) {
  return aL != nullptr && aL->GetIsDefaultStringLiteralLocale();
}

}  // namespace

bool zdSqlLocalesCompatible(const TzdLocaleDescriptor* aL1, const TzdLocaleDescriptor* aL2) {
  if (aL1 == nullptr || aL2 == nullptr || aL1->IsEqual(aL2)) return true;
  return IsStringLiteralLocale(aL1) || IsStringLiteralLocale(aL2);
}

bool zdSqlCombineLocales(const TzdLocaleDescriptor* aL1, const TzdLocaleDescriptor* aL2,
                         const TzdLocaleDescriptor*& aResult) {
  if (!zdSqlLocalesCompatible(aL1, aL2)) return false;
  // After the compatibility test only nil, equal or string-literal descriptors are left, so at
  // most one real locale is in play. With a literal on the left and a column's locale on the right
  // the result is the right one; two nil descriptors succeed with a nil result.
  aResult = aL1 != nullptr && !IsStringLiteralLocale(aL1) ? aL1 : aL2;
  return true;
}

void zdSqlPickCompareLocale(const TzdLocaleDescriptor* aL1, const TzdLocaleDescriptor* aL2, uint32_t& aLocale,
                            uint32_t& aFlags) {
  const TzdLocaleDescriptor* pick = nullptr;
  // Compatibility is not tested here. When two different real locales arrive, as zdSqlEvalRelOp
  // allows under aIgnoreLocales, the left one wins.
  if (aL1 != nullptr && !IsStringLiteralLocale(aL1))
    pick = aL1;
  else if (aL2 != nullptr && !IsStringLiteralLocale(aL2))
    pick = aL2;
  else
    pick = aL1 != nullptr ? aL1 : aL2;
  aLocale = pick != nullptr ? pick->GetLocale() : 0;
  aFlags = pick != nullptr ? pick->GetFlags() : 0;
}

int zdSqlCompareVariants(const TzdVariant& aLeft, const TzdVariant& aRight, uint32_t aLocale, uint32_t aFlags) {
  if (aLeft.IsNull() || aRight.IsNull()) return 3;
  // Strings meet under the locale; every other pair by the value module's
  // order (numbers by value whatever their kinds, dates as numbers).
  bool strings = aLeft.IsString() && aRight.IsString();
  int c = zdSqlValueOrder(aLeft, aRight, strings ? aLocale : 0, strings ? aFlags : 0);
  if (c == kzdSqlUnordered) return 3;
  // The order's -1, 0 and 1 become 0, 1 and 2, which leaves 3 free for pairs that have no order.
  return c + 1;
}

int zdSqlCompareVariantsNullsEqual(const TzdVariant& aLeft, const TzdVariant& aRight, uint32_t aLocale,
                                   uint32_t aFlags) {
  if (aLeft.IsNull() && aRight.IsNull()) return 1;
  return zdSqlCompareVariants(aLeft, aRight, aLocale, aFlags);
}

std::u16string_view zdSqlTrimTrailingBlanks(std::u16string_view aText) {
  while (!aText.empty() && aText.back() == u' ') aText.remove_suffix(1);
  return aText;
}

namespace {

// A BLOB against anything: the bytes of both sides, ordered in the engine's
// default locale (its code page for text).
int CompareAnsi(const TzdVariant& aLeft, const TzdVariant& aRight) {
  std::string a = zdSqlValueToAnsiBytes(aLeft), b = zdSqlValueToAnsiBytes(aRight);
  return zdLocaleCompareString(zdDefaultLocale(), 0, zdStringToWideString(a, 0), zdStringToWideString(b, 0));
}

}  // namespace

bool zdSqlCompareTyped(TzdSqlRelOp aRelOp, const TzdVariant& aLeft, const TzdVariant& aRight, uint32_t aLocale,
                       uint32_t aFlags) {
  switch (aRelOp) {
    case roEQ: {
      // zdSqlValueTolerantMatch gives 1 or 0 when a tolerance decides the pair and a negative
      // number when none does; only then does the exact comparison decide. Its code 3 is not 1, so
      // a NULL or unordered pair is not equal there.
      const int r = zdSqlValueTolerantMatch(aLeft, aRight, true);
      if (r >= 0) return r == 1;
      return zdSqlCompareVariants(aLeft, aRight, aLocale, aFlags) == 1;
    }
    case roLE: {
      int c = zdSqlCompareVariants(aLeft, aRight, aLocale, aFlags);
      return c == 0 || c == 1;
    }
    case roL:
      return zdSqlCompareVariants(aLeft, aRight, aLocale, aFlags) == 0;
    case roG:
      return zdSqlCompareVariants(aLeft, aRight, aLocale, aFlags) == 2;
    case roGE: {
      int c = zdSqlCompareVariants(aLeft, aRight, aLocale, aFlags);
      return c == 1 || c == 2;
    }
    default: {
      // For <> a tolerant mismatch (0) is the True answer. The exact branch lists 0 and 2 rather
      // than testing for not 1, because code 3 would otherwise make a NULL operand count as
      // different.
      const int r = zdSqlValueTolerantMatch(aLeft, aRight, false);
      if (r >= 0) return r == 0;
      int c = zdSqlCompareVariants(aLeft, aRight, aLocale, aFlags);
      return c == 0 || c == 2;
    }
  }
}

bool zdSqlEvalRelOp(TzdSqlRelOp aRelOp, const TzdVariant& aLeft, const TzdVariant& aRight,
                    const TzdLocaleDescriptor* aLeftLocale, const TzdLocaleDescriptor* aRightLocale, bool aPadLeft,
                    bool aPadRight, bool aIgnoreLocales) {
  if (aLeft.IsNull() || aRight.IsNull()) return false;
  zdAssert(aRelOp != roNone, u"zdsqlCondExp_Compare");
  // A BLOB pair is decided before the locale test and the padding: it does not reach "Incompatible
  // locales", and trailing blanks count whatever aPadLeft and aPadRight say.
  if (zdSqlIsBlobValue(aLeft) || zdSqlIsBlobValue(aRight)) {
    int c = CompareAnsi(aLeft, aRight);
    switch (aRelOp) {
      case roEQ: return c == 0;
      case roLE: return c <= 0;
      case roL: return c < 0;
      case roG: return c > 0;
      case roGE: return c >= 0;
      default: return c != 0;
    }
  }
  if (!aIgnoreLocales && !zdSqlLocalesCompatible(aLeftLocale, aRightLocale))
    throw EzdInternalSQLException(u"Incompatible locales");
  uint32_t locale, flags;
  zdSqlPickCompareLocale(aLeftLocale, aRightLocale, locale, flags);
  // Padding concerns strings only; the flag is dropped for a number or date, so the value keeps
  // its kind instead of being turned into text by trimmed.
  bool padL = aPadLeft && aLeft.IsString(), padR = aPadRight && aRight.IsString();
  if (!padL && !padR) return zdSqlCompareTyped(aRelOp, aLeft, aRight, locale, flags);
  auto trimmed = [](const TzdVariant& v) {
    std::u16string text = zdSqlValueToText(v);
    // The trimmed view is a prefix of text, so shortening text to the view's length is enough:
    // 'ab' with two blanks has 4 units, the view 2, and resize leaves 'ab'.
    text.resize(zdSqlTrimTrailingBlanks(text).size());
    return TzdVariant::UString(std::move(text));
  };
  return zdSqlCompareTyped(aRelOp, padL ? trimmed(aLeft) : aLeft, padR ? trimmed(aRight) : aRight, locale, flags);
}

uint32_t zdSqlValueHash(const TzdVariant& aValue, const TzdLocaleDescriptor* aLocale) {
  return aLocale != nullptr ? zdSqlValueHash(aValue, aLocale->GetLocale(), aLocale->GetFlags())
                            : zdSqlValueHash(aValue, 0, 0);
}

// ---------------------------------------------------------------------------
// Native comparers

TzdSqlNativeComparer::TzdSqlNativeComparer(TzdSqlFieldProxy* aF1, TzdSqlFieldProxy* aF2, TCompareBytes aCompare,
                                           int32_t aLength)
    : F1(aF1), F2(aF2), FCompare(aCompare), FLength(aLength) {}

TzdSqlTriStateBool TzdSqlNativeComparer::Compare() {
  // NULL is settled before the buffers are read, because the byte tests know nothing of it.
  if (F1->IsNull() || F2->IsNull()) return tsbUnknown;
  return FCompare(F1->GetFieldBuffer(), F2->GetFieldBuffer(), FLength) ? tsbTrue : tsbFalse;
}

namespace {

bool SameBytes(const uint8_t* a, const uint8_t* b, int32_t aLength) {
  return std::memcmp(a, b, static_cast<size_t>(aLength)) == 0;
}

// Unequal bytes still match when they share a set bit, as 1 and 255 do. Zero shares no bit with
// anything, so it matches only zero.
bool SameBoolean(const uint8_t* a, const uint8_t* b, int32_t) { return *a == *b || (*a & *b) != 0; }

bool SameShortString(const uint8_t* a, const uint8_t* b, int32_t aLength) {
  // Byte 0 holds the length. With aLength 11 and a length of 3, only bytes 1 to 3 are compared, so
  // leftovers behind the text do not matter. A length that does not fit the buffer (11 or more
  // here) falls back to comparing aLength bytes, which keeps the read inside it.
  if (a[0] != b[0] || a[0] >= aLength) return a[0] == b[0] && std::memcmp(a, b, static_cast<size_t>(aLength)) == 0;
  return std::memcmp(a + 1, b + 1, a[0]) == 0;
}

bool SameNullString(const uint8_t* a, const uint8_t* b, int32_t aLength) {
  // The scan ends at the first zero byte both sides share, so bytes behind the terminator may
  // differ. Without a terminator the full aLength is compared.
  for (int32_t i = 0; i < aLength; ++i) {
    if (a[i] != b[i]) return false;
    if (a[i] == 0) return true;
  }
  return true;
}

bool SameWideString(const uint8_t* a, const uint8_t* b, int32_t aLength) {
  // The end needs both bytes of a unit to be zero, since a Latin letter has one zero byte of its
  // own. The bound i + 1 keeps an odd last byte from being read as half a unit.
  for (int32_t i = 0; i + 1 < aLength; i += 2) {
    if (a[i] != b[i] || a[i + 1] != b[i + 1]) return false;
    if (a[i] == 0 && a[i + 1] == 0) return true;
  }
  return true;
}

}  // namespace

std::unique_ptr<TzdSqlNativeComparer> zdSqlCreateNativeComparer(TzdSqlFieldProxy* aF1, TzdSqlFieldProxy* aF2,
                                                               bool aPadded) {
  TzdSqlNativeComparer::TCompareBytes compare = nullptr;
  int32_t length = 0;
  bool text = false;
  switch (aF1->GetType()) {
    case zdtBoolean: compare = SameBoolean; length = 1; break;
    case zdtByte:
    case zdtInt8: compare = SameBytes; length = 1; break;
    case zdtWord16:
    case zdtInt16: compare = SameBytes; length = 2; break;
    case zdtWord32:
    case zdtAutoInc:
    case zdtInt32: compare = SameBytes; length = 4; break;
    case zdtInt64: compare = SameBytes; length = 8; break;
    case zdtShortString: compare = SameShortString; text = true; break;
    case zdtNullString: compare = SameNullString; text = true; break;
    case zdtWideString: compare = SameWideString; text = true; break;
    // A single character: its bytes, under the rules of a text.
    case zdtChar:
    case zdtWideChar: compare = SameBytes; text = true; break;
    default: return nullptr;
  }
  // Even types of the same width do not mix: an AutoInc against an Int32 field gets nil and is
  // compared by value.
  if (aF2->GetType() != aF1->GetType()) return nullptr;
  if (text) {
    // Bytes equal only when the values are: no padding to ignore, one
    // locale, no flags that would make different texts equal.
    if (aPadded || aF1->GetLocale() != aF2->GetLocale() || aF1->GetLocaleFlags() != 0 || aF2->GetLocaleFlags() != 0)
      return nullptr;
    // The shorter of the two buffers sets the limit, so neither is read past its end.
    length = std::min(aF1->GetFieldBufferLength(), aF2->GetFieldBufferLength());
  }
  return std::make_unique<TzdSqlNativeComparer>(aF1, aF2, compare, length);
}

// ---------------------------------------------------------------------------

TzdSqlUniqueVariantList::TzdSqlUniqueVariantList(const TzdLocaleDescriptor* aLocaleDesc) {
  if (aLocaleDesc != nullptr) {
    FLocale = aLocaleDesc->GetLocale();
    FFlags = aLocaleDesc->GetFlags();
  }
}

TzdSqlUniqueVariantList::~TzdSqlUniqueVariantList() { Clear(); }

bool TzdSqlUniqueVariantList::AddValue(const TzdVariant& aValue) {
  // The hash and the test in the chain use the same locale and flags; were they to differ, equal
  // values could land in different chains and be kept twice. A hash of 2000 goes to chain 66 (2000
  // - 2 * 967).
  uint32_t h = zdSqlValueHash(aValue, FLocale, FFlags) % kChains;
  for (TEntry* e = FHeads[h]; e != nullptr; e = e->Next) {
    if (zdSqlValueSameInSet(e->Value, aValue, FLocale, FFlags)) return false;
  }
  FHeads[h] = new TEntry{FHeads[h], aValue};
  return true;
}

void TzdSqlUniqueVariantList::Clear() {
  // head is a reference to the array's slot, so each chain ends as nil and the list can be filled
  // again. The next pointer is read before its entry is deleted.
  for (TEntry*& head : FHeads) {
    while (head != nullptr) {
      TEntry* next = head->Next;
      delete head;
      head = next;
    }
  }
}

// ---------------------------------------------------------------------------

void TzdSqlCompareFlags::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCompareFlags*>(aSource);
  FIgnoreSymbols = source->FIgnoreSymbols;
  FIgnoreNonSpace = source->FIgnoreNonSpace;
  FIgnoreWidth = source->FIgnoreWidth;
  FIgnoreKanaType = source->FIgnoreKanaType;
  FUseStringSort = source->FUseStringSort;
}

TzdSqlNodePtr TzdSqlCompareFlags::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCompareFlags> copy(zdCreate<TzdSqlCompareFlags>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlCompareFlags::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlCompareFlags*>(aNode);
  return other != nullptr && other->FIgnoreSymbols == FIgnoreSymbols && other->FIgnoreNonSpace == FIgnoreNonSpace &&
         other->FIgnoreWidth == FIgnoreWidth && other->FIgnoreKanaType == FIgnoreKanaType &&
         other->FUseStringSort == FUseStringSort;
}

void TzdSqlCompareFlags::LoadFromStream(TzdSqlPSMReader& aStream) {
  // The order is that of SaveToStream, not that of the fields' declaration; changing one side
  // alone would swap flags without an error.
  FIgnoreKanaType = aStream.ReadBool();
  FIgnoreNonSpace = aStream.ReadBool();
  FIgnoreSymbols = aStream.ReadBool();
  FIgnoreWidth = aStream.ReadBool();
  FUseStringSort = aStream.ReadBool();
}

void TzdSqlCompareFlags::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteBool(FIgnoreKanaType);
  aStream.WriteBool(FIgnoreNonSpace);
  aStream.WriteBool(FIgnoreSymbols);
  aStream.WriteBool(FIgnoreWidth);
  aStream.WriteBool(FUseStringSort);
}

std::u16string TzdSqlCompareFlags::ToString() {
  std::u16string text;
  if (FIgnoreKanaType) text += u" IGNORE KANA TYPE";
  if (FIgnoreNonSpace) text += u" IGNORE NON-SPACE";
  if (FIgnoreSymbols) text += u" IGNORE SYMBOLS";
  if (FIgnoreWidth) text += u" IGNORE WIDTH";
  if (FUseStringSort) text += u" USE STRING SORT";
  return text;
}
