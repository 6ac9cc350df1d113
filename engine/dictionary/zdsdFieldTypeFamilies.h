// The families of field types that the engine's layers ask about ("is this
// a text?", "is its content in a BLOB?"): one named answer per set, so that
// no layer keeps its own list of type constants.
//
//   family                      Char WChar Short Null Wide Memo WMemo Blob Graph
//   zdIsTextType                 x    x     x     x    x    x    x
//   zdIsInlineTextType           x    x     x     x    x
//   zdIsStringType                          x     x    x
//   zdIsSingleCharType           x    x
//   zdIsMemoType                                            x    x
//   zdIsSingleByteTextType       x          x     x         x
//   zdIsWideTextType                  x                x         x
//   zdIsBlobType                                            x    x     x    x
//
// zdIsWholeNumberType: Byte, Word16, Word32, Int8, Int16, Int32, Int64 and
// AutoInc, the whole numbers a user stores (not the record revision).
//
// Inline text is kept in the record (fixed room: Char, WideChar and the
// three strings); a memo keeps its text in a BLOB. Single-byte text is
// stored in the field's code page, wide text as UTF-16.
//
// Every text type carries the locale of its field: comparisons, ORDER BY,
// GROUP BY and index keys collate single characters as they collate
// strings.
//
// zdsdTypes.h includes this header after the enumeration, so every unit that
// sees TzdFieldType sees the families too.
#pragma once

#include "engine/dictionary/zdsdTypes.h"

// Char, WideChar, BlobMemo, ShortString, NullString, WideString, BlobWideMemo.
constexpr bool zdIsTextType(TzdFieldType aType) {
  switch (aType) {
    case zdtChar:
    case zdtWideChar:
    case zdtBlobMemo:
    case zdtShortString:
    case zdtNullString:
    case zdtWideString:
    case zdtBlobWideMemo:
      return true;
    default:
      return false;
  }
}

// Char, WideChar, ShortString, NullString, WideString: the text types
// without the memos.
constexpr bool zdIsInlineTextType(TzdFieldType aType) {
  return zdIsTextType(aType) && aType != zdtBlobMemo && aType != zdtBlobWideMemo;
}

// ShortString, NullString, WideString: the texts of a declared length.
constexpr bool zdIsStringType(TzdFieldType aType) {
  return aType == zdtShortString || aType == zdtNullString || aType == zdtWideString;
}

// Char, WideChar: one character.
constexpr bool zdIsSingleCharType(TzdFieldType aType) { return aType == zdtChar || aType == zdtWideChar; }

// BlobMemo, BlobWideMemo: text kept in a BLOB.
constexpr bool zdIsMemoType(TzdFieldType aType) { return aType == zdtBlobMemo || aType == zdtBlobWideMemo; }

// Char, ShortString, NullString, BlobMemo: text in the field's code page.
constexpr bool zdIsSingleByteTextType(TzdFieldType aType) {
  return aType == zdtChar || aType == zdtShortString || aType == zdtNullString || aType == zdtBlobMemo;
}

// WideChar, WideString, BlobWideMemo: UTF-16 text.
constexpr bool zdIsWideTextType(TzdFieldType aType) {
  return aType == zdtWideChar || aType == zdtWideString || aType == zdtBlobWideMemo;
}

// Blob, BlobMemo, BlobGraphic, BlobWideMemo: the field holds a BLOB number.
constexpr bool zdIsBlobType(TzdFieldType aType) {
  return aType == zdtBlob || aType == zdtBlobMemo || aType == zdtBlobGraphic || aType == zdtBlobWideMemo;
}

// Byte, Word16, Word32, Int8, Int16, Int32, Int64, AutoInc.
constexpr bool zdIsWholeNumberType(TzdFieldType aType) {
  switch (aType) {
    case zdtByte:
    case zdtWord16:
    case zdtWord32:
    case zdtInt8:
    case zdtInt16:
    case zdtInt32:
    case zdtInt64:
    case zdtAutoInc:
      return true;
    default:
      return false;
  }
}
