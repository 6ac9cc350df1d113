#include "engine/dictionary/zdsdFieldTypeFamilies.h"

#include <gtest/gtest.h>

#include "engine/base/zdllUtils.h"

namespace {

std::string NameOf(TzdFieldType aType) { return zdUtf16ToUtf8(zdFieldTypeNames(aType).EnumName); }

// The families split the text types without overlap: a text is inline or
// a memo, single-byte or wide; the strings and single characters are
// inline text; a memo is the one text kept in a BLOB.
TEST(zdsdFieldTypeFamilies, FamiliesPartitionTheTextTypes) {
  int texts = 0;
  for (int32_t i = 0; i <= kzdLastFieldType; ++i) {
    const auto t = static_cast<TzdFieldType>(i);
    SCOPED_TRACE(NameOf(t));
    const bool text = zdIsTextType(t);
    texts += text ? 1 : 0;
    EXPECT_EQ(text, zdIsInlineTextType(t) || zdIsMemoType(t));
    EXPECT_FALSE(zdIsInlineTextType(t) && zdIsMemoType(t));
    EXPECT_EQ(text, zdIsSingleByteTextType(t) || zdIsWideTextType(t));
    EXPECT_FALSE(zdIsSingleByteTextType(t) && zdIsWideTextType(t));
    EXPECT_EQ(zdIsInlineTextType(t), zdIsStringType(t) || zdIsSingleCharType(t));
    EXPECT_FALSE(zdIsStringType(t) && zdIsSingleCharType(t));
    EXPECT_EQ(zdIsMemoType(t), text && zdIsBlobType(t));
  }
  EXPECT_EQ(texts, 7);
}

// Each family by its members, as the record layout and the SQL types see
// them.
TEST(zdsdFieldTypeFamilies, Members) {
  struct TRow {
    TzdFieldType Type;
    bool SingleByte, Wide, Inline, String, Blob;
  };
  const TRow rows[] = {
      {zdtChar, true, false, true, false, false},          {zdtWideChar, false, true, true, false, false},
      {zdtShortString, true, false, true, true, false},    {zdtNullString, true, false, true, true, false},
      {zdtWideString, false, true, true, true, false},     {zdtBlobMemo, true, false, false, false, true},
      {zdtBlobWideMemo, false, true, false, false, true},  {zdtBlob, false, false, false, false, true},
      {zdtBlobGraphic, false, false, false, false, true},  {zdtByteArray, false, false, false, false, false},
      {zdtGuid, false, false, false, false, false},        {zdtInt32, false, false, false, false, false},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(NameOf(row.Type));
    EXPECT_EQ(zdIsSingleByteTextType(row.Type), row.SingleByte);
    EXPECT_EQ(zdIsWideTextType(row.Type), row.Wide);
    EXPECT_EQ(zdIsInlineTextType(row.Type), row.Inline);
    EXPECT_EQ(zdIsStringType(row.Type), row.String);
    EXPECT_EQ(zdIsBlobType(row.Type), row.Blob);
  }
}

}  // namespace
