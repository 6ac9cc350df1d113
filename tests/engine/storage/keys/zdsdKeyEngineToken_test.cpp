/*
 * Tests for the two key engines that index text tokens: one orders by segment, token and optional
 * field number, the other by token alone with an optional location carried along. Two small
 * fixtures each pair a descriptor with the engine created from it and build keys straight from
 * tokens, since these engines make no keys from records. The tests check how tokens are cut,
 * reversed and stored, how keys compare with and without a locale, and how their fields are read
 * back. Several checks look at raw bytes and so depend on the key layouts.
 */
#include "engine/storage/keys/zdsdKeyEngineToken.h"

#include <gtest/gtest.h>

#include "tests/engine/storage/zdsdKeyEngineTestSupport.h"

namespace {

using zd_keytest::MakeEngine;
using zd_keytest::TKey;
using zd_keytest::TzdBitArrayTokenKeyDescriptor;
using zd_keytest::TzdMainIndexTokenKeyDescriptor;
using zd_test::ErrorCodeOf;

using TBitArrayPtr = std::unique_ptr<TzdBitArrayTokenKeyEngine, TzdFreeDeleter>;
using TMainIndexPtr = std::unique_ptr<TzdMainIndexTokenKeyEngine, TzdFreeDeleter>;

struct TBitArray {
  explicit TBitArray(TzdBitArrayTokenKeySettings aSettings) {
    // The settings have to be in place before CreateFor, because the engine's key length and
    // fields follow from them.
    Descriptor->Settings = aSettings;
    Engine.reset(static_cast<TzdBitArrayTokenKeyEngine*>(TzdBaseKeyEngine::CreateFor(Descriptor.get())));
  }
  TKey Key(uint16_t aSegment, std::u16string_view aToken, int16_t aField = 0) {
    TKey key(*Engine);
    Engine->InternalBuildKey(aSegment, aToken, aField, key.Get());
    return key;
  }
  // Reads the token back from the raw key: segment in bytes 0 and 1, unit count in bytes 2 and 3,
  // units from byte 4. The count is used as stored, so this suits only keys as InternalBuildKey
  // left them.
  std::u16string Units(const TKey& aKey) const {
    uint16_t c = 0;
    std::memcpy(&c, aKey.Bytes() + 2, 2);
    std::u16string units(c, u'\0');
    std::memcpy(units.data(), aKey.Bytes() + 4, c * 2u);
    return units;
  }
  // Declared before Engine and so destroyed after it; the engine goes before the descriptor it was
  // made from.
  TzdItemPtr<TzdBitArrayTokenKeyDescriptor> Descriptor{zdCreate<TzdBitArrayTokenKeyDescriptor>(nullptr)};
  TBitArrayPtr Engine;
};

// The counterpart for keys without a segment: the unit count comes first, the units start at byte
// 2 and the location, where the settings ask for one, takes the last four bytes.
struct TMainIndex {
  explicit TMainIndex(TzdMainIndexTokenKeySettings aSettings) {
    Descriptor->Settings = aSettings;
    Engine.reset(static_cast<TzdMainIndexTokenKeyEngine*>(TzdBaseKeyEngine::CreateFor(Descriptor.get())));
  }
  TKey Key(std::u16string_view aToken, int32_t aLocation = 0) {
    TKey key(*Engine);
    Engine->InternalBuildKey(aToken, aLocation, key.Get());
    return key;
  }
  TzdItemPtr<TzdMainIndexTokenKeyDescriptor> Descriptor{zdCreate<TzdMainIndexTokenKeyDescriptor>(nullptr)};
  TMainIndexPtr Engine;
};

TEST(TokenKeyEngineTest, TokensAreCutWithoutSplittingASurrogatePair) {
  std::u16string token(30, u'x');
  EXPECT_EQ(zdTokenKeyUnits(token, 24), 24);
  // Position 23 is the last of the 24 units, so a plain cut would keep the high surrogate and lose
  // its partner. The cut steps back to 23 units.
  token[23] = 0xD83D;  // a high surrogate at position 23
  token[24] = 0xDE00;
  EXPECT_EQ(zdTokenKeyUnits(token, 24), 23);
  EXPECT_EQ(zdTokenKeyUnits(u"", 24), 0);
  EXPECT_EQ(zdTokenKeyUnits(u"ab", 24), 2);

  TBitArray b({24, false, false, 0, 0});
  // Two bytes of segment, two of count and 24 * 2 of token area make 52. The area has a fixed
  // size, however short the token.
  EXPECT_EQ(b.Engine->GetKeyLength(), 52);
  EXPECT_EQ(b.Units(b.Key(0, token)), token.substr(0, 23));
  TMainIndex m({24, false, 0, 0});
  TKey k = m.Key(token);
  EXPECT_EQ(m.Engine->KeyAsVariant(k.Get(), -1).Value.AsText(), token.substr(0, 23));
}

TEST(TokenKeyEngineTest, ReversedTokensKeepSurrogatePairsInOrder) {
  TBitArray b({8, false, true, 0, 0});
  EXPECT_EQ(b.Units(b.Key(0, u"abc")), u"cba");
  // Turning the units round one by one would put the low surrogate before the high one, which is
  // not valid UTF-16; the pair moves as a whole.
  EXPECT_EQ(b.Units(b.Key(0, u"a\xD83D\xDE00" u"b")), u"b\xD83D\xDE00" u"a");
}

TEST(TokenKeyEngineTest, KeysAreClearedBeforeTheyAreBuilt) {
  TBitArray b({6, true, false, 0, 0});
  TKey key(*b.Engine);
  std::memset(key.Get(), 0xAB, b.Engine->GetKeyLength());
  b.Engine->InternalBuildKey(3, u"abcdef", 7, key.Get());
  // The shorter token goes into the same buffer, so units 3 to 6 of "abcdef" would remain behind
  // it if the key were not cleared.
  b.Engine->InternalBuildKey(3, u"ab", 7, key.Get());
  for (int i = 4 + 2 * 2; i < 4 + 2 * 6; ++i) EXPECT_EQ(key.Bytes()[i], 0) << i;
  // The token area ends at 4 + 6 * 2 = 16, where the field number starts with its low byte.
  EXPECT_EQ(key.Bytes()[16], 7);  // the field number after the token area

  TMainIndex m({4, true, 0, 0});
  TKey k(*m.Engine);
  std::memset(k.Get(), 0xCD, m.Engine->GetKeyLength());
  m.Engine->InternalBuildKey(u"a", -2, k.Get());
  // Four units give an area from byte 2 to byte 9. "a" fills bytes 2 and 3, the rest must be zero,
  // and the location follows at byte 10.
  for (int i = 4; i < 10; ++i) EXPECT_EQ(k.Bytes()[i], 0) << i;
  EXPECT_EQ(m.Engine->KeyAsVariant(k.Get(), 1).Value.AsInt64(), -2);
}

TEST(TokenKeyEngineTest, BitArrayOrder) {
  TBitArray b({8, true, false, 0, 0});
  // Segments first, whatever the tokens.
  EXPECT_EQ(b.Engine->CompareKey(b.Key(0, u"zzz").Get(), b.Key(1, u"aaa").Get()), -1);
  // Segments are unsigned: as a signed number 0xFFFF would be -1 and come first.
  EXPECT_EQ(b.Engine->CompareKey(b.Key(0xFFFF, u"a").Get(), b.Key(1, u"z").Get()), 1);
  // UTF-16 bytes in memory order: U+0100 (00 01) before U+00FF (FF 00).
  EXPECT_EQ(b.Engine->CompareKey(b.Key(0, u"\u0100").Get(), b.Key(0, u"\u00FF").Get()), -1);
  // A token before the longer ones it starts; an empty token first.
  EXPECT_EQ(b.Engine->CompareKey(b.Key(0, u"ab").Get(), b.Key(0, u"abc").Get()), -1);
  EXPECT_EQ(b.Engine->CompareKey(b.Key(0, u"").Get(), b.Key(0, u"\u0001").Get()), -1);
  EXPECT_EQ(b.Engine->CompareKey(b.Key(0, u"").Get(), b.Key(0, u"").Get()), 0);
  // Then the field number (signed).
  EXPECT_EQ(b.Engine->CompareKey(b.Key(0, u"ab", -1).Get(), b.Key(0, u"ab", 1).Get(), 1, 1), -1);
  // A count beyond the token area reads no further than the key.
  TKey bad = b.Key(0, u"ab");
  // Bytes 2 and 3 are the unit count, here forced to 65535 in a key with room for 8. Limited to
  // that area, the token is "ab" followed by zeros, which is longer than "ab" and so comes after
  // it.
  bad.Bytes()[2] = 0xFF;
  bad.Bytes()[3] = 0xFF;
  EXPECT_EQ(b.Engine->CompareKey(bad.Get(), b.Key(0, u"ab").Get()), 1);

  // Under a locale, ignoring case.
  TBitArray l({8, false, false, 1036, kzdNormIgnoreCase});
  EXPECT_EQ(l.Engine->CompareKey(l.Key(0, u"ABC").Get(), l.Key(0, u"abc").Get()), 0);
  // By bytes the accented letter (E9 00) would come after "f" (66 00); under the locale it sorts
  // with "e", so the sign shows that the collation decided.
  EXPECT_EQ(l.Engine->CompareKey(l.Key(0, u"\u00E9t\u00E9").Get(), l.Key(0, u"f").Get()), -1);
}

TEST(TokenKeyEngineTest, MainIndexOrderIgnoresTheLocation) {
  TMainIndex m({8, true, 0, 0});
  // 2 for the count, 8 * 2 for the token area and 4 for the location.
  EXPECT_EQ(m.Engine->GetKeyLength(), 22);
  // Entries of the same token at different locations are equal keys, so a search for a token meets
  // all of them.
  EXPECT_EQ(m.Engine->CompareKey(m.Key(u"abc", 1).Get(), m.Key(u"abc", 900).Get()), 0);
  // With a count of 0 the partial length cuts the token itself, so "abc" meets "abc".
  EXPECT_EQ(m.Engine->CompareKey(m.Key(u"abcd").Get(), m.Key(u"abcx").Get(), 0, 3), 0);
  EXPECT_EQ(m.Engine->CompareKey(m.Key(u"abcd").Get(), m.Key(u"abcx").Get()), -1);
  EXPECT_EQ(m.Engine->CompareKey(m.Key(u"\u0100").Get(), m.Key(u"\u00FF").Get()), -1);
}

TEST(TokenKeyEngineTest, ValuesAndFieldsOfTokenKeys) {
  TBitArray perField({8, true, false, 0, 0});
  TKey k = perField.Key(5, u"word", -3);
  TzdKeyVariant all = perField.Engine->KeyAsVariant(k.Get(), -1);
  ASSERT_TRUE(all.IsArray);
  ASSERT_EQ(all.Items.size(), 3u);
  EXPECT_EQ(all.Items[0].AsInt64(), 5);
  EXPECT_EQ(all.Items[1].AsText(), u"word");
  EXPECT_EQ(all.Items[2].GetType(), TzdVarType::SmallInt);
  EXPECT_EQ(all.Items[2].AsInt64(), -3);
  EXPECT_EQ(perField.Engine->KeyAsString(k.Get()), u"5, 'word', -3");
  // An empty token reads back as NULL, not as an empty text.
  EXPECT_TRUE(perField.Engine->KeyAsVariant(perField.Key(5, u"").Get(), 1).Value.IsNull());
  EXPECT_EQ(ErrorCodeOf([&] { perField.Engine->KeyAsVariant(k.Get(), 3); }), 9999u);
  TBitArray plain({8, false, false, 0, 0});
  // Without the field number setting the key has only segment and token, and index 2 is refused
  // below.
  EXPECT_EQ(plain.Engine->KeyAsVariant(plain.Key(1, u"w").Get(), -1).Items.size(), 2u);
  EXPECT_EQ(ErrorCodeOf([&] { plain.Engine->KeyAsVariant(k.Get(), 2); }), 9999u);

  TMainIndex m({8, true, 1036, kzdNormIgnoreCase});
  ASSERT_NE(m.Engine->GetLocaleDescriptor(), nullptr);
  EXPECT_EQ(m.Engine->GetLocaleDescriptor()->GetLocale(), 1036u);
  TKey mk = m.Key(u"mot", 12);
  TzdKeyVariant token = m.Engine->KeyAsVariant(mk.Get(), -1);
  EXPECT_FALSE(token.IsArray);  // the token alone
  EXPECT_EQ(token.Value.AsText(), u"mot");
  EXPECT_EQ(m.Engine->KeyAsVariant(mk.Get(), 1).Value.AsInt64(), 12);
  EXPECT_EQ(ErrorCodeOf([&] { m.Engine->KeyAsVariant(mk.Get(), 2); }), 9999u);
  EXPECT_EQ(m.Engine->GetMaxFieldCount(), 2);
  EXPECT_EQ(m.Engine->GetFieldFromName(u"TOKEN"), 0);
  EXPECT_EQ(m.Engine->GetFieldFromName(u"location"), 1);
  EXPECT_EQ(m.Engine->GetFieldFromName(u"RefNr"), -1);
  ASSERT_NE(m.Engine->GetFieldDescriptorIntf(1), nullptr);
  EXPECT_EQ(m.Engine->GetFieldDescriptorIntf(1)->GetFieldType(), zdtAutoInc);
  EXPECT_EQ(m.Engine->GetFieldDescriptorIntf(0)->GetUnits(), 8);
  EXPECT_EQ(m.Engine->GetFieldDescriptorIntf(0)->GetUsedLocaleDescriptor(), m.Engine->GetLocaleDescriptor());
  TzdFieldType type;
  int32_t size = 0;
  bool isNull = true;
  const void* value = nullptr;
  uint32_t codePage = 1;
  ASSERT_TRUE(m.Engine->GetFieldForFilter(0, u"", mk.Get(), type, size, isNull, value, codePage));
  EXPECT_EQ(type, zdtWideString);
  // The size is the token's length in UTF-16 units, not in bytes, and the value points into the
  // key just behind the count.
  EXPECT_EQ(size, 3);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(value, mk.Bytes() + 2);
  // Index -1 leaves the lookup to the name.
  ASSERT_TRUE(m.Engine->GetFieldForFilter(-1, u"Location", mk.Get(), type, size, isNull, value, codePage));
  EXPECT_EQ(value, mk.Bytes() + m.Engine->GetKeyLength() - 4);
  ASSERT_TRUE(m.Engine->GetFieldForFilter(0, u"", nullptr, type, size, isNull, value, codePage));
  EXPECT_TRUE(isNull);
  // With no key there is no token to measure, so the size is the declared maximum of 8 units.
  EXPECT_EQ(size, 8);
  TMainIndex noLocation({8, false, 0, 0});
  EXPECT_EQ(noLocation.Engine->GetMaxFieldCount(), 1);
  EXPECT_FALSE(noLocation.Engine->GetFieldForFilter(1, u"", mk.Get(), type, size, isNull, value, codePage));
}

TEST(TokenKeyEngineTest, RecordsMakeNoTokenKeys) {
  TBitArray b({8, false, false, 0, 0});
  TMainIndex m({8, false, 0, 0});
  TKey bk(*b.Engine), mk(*m.Engine);
  const uint8_t record[8] = {};
  // The refusal comes back as a return value, not as an exception. The main index engine below
  // returns 1 instead, the value with which a composite key engine leaves a record out.
  EXPECT_EQ(b.Engine->BuildKey(record, bk.Get(), 1, false), 12289u);
  // The text waits for the exception the caller raises with the code.
  EzdBaseException exception(12289);
  EXPECT_EQ(exception.GetErrorString(), u"BuildKey is not supported by TzdBitArrayTokenKeyEngine");
  EXPECT_EQ(m.Engine->BuildKey(record, mk.Get(), 1, false), 1u);
  EXPECT_FALSE(TzdMainIndexTokenKeyEngine::ClassInfo().SupportsReindex());
  EXPECT_TRUE(TzdBitArrayTokenKeyEngine::ClassInfo().SupportsReindex());
}

TEST(TokenKeyEngineTest, DescriptorsMustFitTheEngine) {
  // A key descriptor of another kind, and one whose key length does not fit
  // its tokens.
  TzdItemPtr<TzdRefKeyDescriptor> ref(zdCreate<TzdRefKeyDescriptor>(nullptr));
  EXPECT_EQ(ErrorCodeOf([&] { TzdBitArrayTokenKeyEngine::ClassInfo().CheckValidDescriptor(ref.get()); }), 10004u);
  EXPECT_EQ(ErrorCodeOf([&] { TzdMainIndexTokenKeyEngine::ClassInfo().CheckValidDescriptor(ref.get()); }), 10004u);
  class TzdWrongLength : public zd_keytest::TzdBitArrayTokenKeyDescriptor {
   public:
    using TzdBitArrayTokenKeyDescriptor::TzdBitArrayTokenKeyDescriptor;
    // A fixed length that takes no account of the token settings, so it disagrees with the length
    // the engine works out.
    int32_t GetKeyLen() const override { return 8; }
  };
  TzdWrongLength wrong(nullptr);
  // The constructor raises the error, so zdFree is not reached; it is there for the case that an
  // engine is created after all.
  EXPECT_EQ(ErrorCodeOf([&] { zdFree(zdCreate<TzdBitArrayTokenKeyEngine>(&wrong)); }), 10004u);
}

}  // namespace
