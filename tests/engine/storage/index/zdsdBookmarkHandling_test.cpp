/*
 * Checks how TzdBookmarkHandler packs an index position into a flat buffer, validates it, orders
 * two of them and turns one into a variant. A TzdBookmarkState goes in through WriteBookmark, and
 * the tests then look at the raw bytes or hand them back to the handler. The fixture's handler
 * belongs to an index and stores a key, while the shared default handler works in reference order
 * and has a bare 24-byte bookmark. Because a check value covers the bytes after it, a test that
 * wants a later check to answer must reseal its changed copy first.
 */
#include "engine/storage/index/zdsdBookmarkHandling.h"

#include <gtest/gtest.h>

#include "engine/base/zdllUtils.h"
#include "engine/storage/zdsrTypes.h"
#include "tests/engine/storage/zdsdKeyEngineTestSupport.h"

namespace {

using zd_keytest::KeyOf;
using zd_keytest::MakeEngine;
using zd_keytest::TKey;
using zd_keytest::TKeyEnginePtr;
using zd_keytest::TKeyTable;

using TBookmark = std::vector<uint8_t>;

// Bookmarks of index 3 over a key (Int32, ShortString).
struct TIndexBookmarks {
  // The order of the two Add calls is the order of comparison: N decides, S breaks ties. The
  // handler borrows the engine, so the engine has to exist first.
  TIndexBookmarks() {
    t.AddField(u"N", zdtInt32);
    t.AddField(u"S", zdtShortString, 8);
    auto& key = t.NewKey();
    key.Add(0);
    key.Add(1);
    Engine = MakeEngine(key);
    Handler.reset(zdCreate<TzdBookmarkHandler>(3, Engine.get()));
  }
  TKey Key(int32_t aN, const char16_t* aS) {
    auto r = t.NewRecord();
    t.Set(r, 0, TzdVariant::Integer(aN));
    t.Set(r, 1, TzdVariant::UString(aS));
    return KeyOf(*Engine, r);
  }
  // A null aKey writes a bookmark without a valid key. The buffer has exactly the handler's size,
  // so the size is also what the hash in Reseal runs over.
  TBookmark Bookmark(TzdIndexPathPosition aPosition, const TKey* aKey, int64_t aRefNr, bool aDeleted = false) {
    TBookmark b(Handler->GetBookmarkSize());
    TzdBookmarkState state;
    state.Position = aPosition;
    state.KeyValid = aKey != nullptr;
    state.Key = aKey != nullptr ? aKey->Get() : nullptr;
    state.RefNr = aRefNr;
    state.Deleted = aDeleted;
    EXPECT_EQ(Handler->WriteBookmark(b.data(), static_cast<uint32_t>(b.size()), state), 0u);
    return b;
  }
  uint32_t Size() const { return Handler->GetBookmarkSize(); }
  int Compare(const TBookmark& a, const TBookmark& b) {
    // 99 is no comparison result, so a call that answers 0 without setting the result still fails
    // the test.
    int result = 99;
    EXPECT_EQ(Handler->CompareBookmarks(a.data(), b.data(), Size(), result), 0u);
    return result;
  }

  // Members are destroyed in reverse order: the handler goes before the engine it points to, and
  // the engine before the table its key comes from.
  TKeyTable t;
  TKeyEnginePtr Engine;
  std::unique_ptr<TzdBookmarkHandler, TzdFreeDeleter> Handler;
};

// Recomputes the check value, as whoever forges a bookmark can.
void Reseal(TBookmark& aBookmark) {
  // The first four bytes hold the hash and are left out of it. Call this after the last change to
  // the bookmark, since a later one makes the value stale again.
  zdStoreLE32(aBookmark.data(), zdHashELF(aBookmark.data() + 4, aBookmark.size() - 4));
}

TEST(BookmarkTest, LayoutAndRoundTrip) {
  TIndexBookmarks b;
  // The 24 bytes before the key: check value 4, index 4, position, two flags and a spare byte,
  // reference 8, key length 4.
  EXPECT_EQ(b.Size(), 24u + b.Engine->GetKeyLength());
  TKey key = b.Key(7, u"ab");
  TBookmark mark = b.Bookmark(ippOnKey, &key, -42, true);
  EXPECT_EQ(zdLoadLE32(mark.data() + 4), 3u);
  EXPECT_EQ(mark[8], ippOnKey);
  EXPECT_EQ(mark[9], 1);
  EXPECT_EQ(mark[10], 1);
  EXPECT_EQ(mark[11], 0);
  EXPECT_EQ(static_cast<int64_t>(zdLoadLE64(mark.data() + 12)), -42);
  EXPECT_EQ(zdLoadLE32(mark.data() + 20), b.Engine->GetKeyLength());
  EXPECT_EQ(std::memcmp(mark.data() + 24, key.Get(), b.Engine->GetKeyLength()), 0);
  EXPECT_EQ(zdLoadLE32(mark.data()), zdHashELF(mark.data() + 4, mark.size() - 4));

  TzdBookmarkState state;
  ASSERT_EQ(b.Handler->ReadBookmark(mark.data(), b.Size(), state), 0u);
  EXPECT_EQ(state.Position, ippOnKey);
  EXPECT_TRUE(state.KeyValid);
  EXPECT_TRUE(state.Deleted);
  EXPECT_EQ(state.RefNr, -42);
  EXPECT_EQ(b.Engine->CompareKey(state.Key, key.Get()), 0);
  // A larger buffer is fine; a smaller one is refused when writing.
  EXPECT_EQ(b.Handler->CheckBookmark(mark.data(), b.Size() + 10), 0u);
  // A short buffer has its own code when writing, 9986; when checking, it counts as a bad
  // bookmark, 10021.
  EXPECT_EQ(b.Handler->WriteBookmark(mark.data(), b.Size() - 1, state), 9986u);
  // Without a valid key the key area is a cleared key.
  TBookmark noKey = b.Bookmark(ippBof, nullptr, 0);
  EXPECT_EQ(noKey[24], 0xFF);
}

TEST(BookmarkTest, DamagedForeignAndForgedBookmarksAre10021) {
  TIndexBookmarks b;
  TKey key = b.Key(7, u"ab");
  const TBookmark mark = b.Bookmark(ippOnKey, &key, 5);
  // The unchanged bookmark passes, so the refusals of the copies below come from what was changed
  // in them.
  ASSERT_EQ(b.Handler->CheckBookmark(mark.data(), b.Size()), 0u);
  EXPECT_EQ(b.Handler->CheckBookmark(mark.data(), b.Size() - 1), 10021u);  // one byte short
  EXPECT_EQ(b.Handler->CheckBookmark(nullptr, b.Size()), 10021u);

  TBookmark tampered = mark;
  tampered[24 + 2] ^= 1;  // a byte of the key
  EXPECT_EQ(b.Handler->CheckBookmark(tampered.data(), b.Size()), 10021u);
  tampered = mark;
  // Lowest byte of the little-endian reference: 5 becomes 4, a well-formed value, so the stale
  // check value is what gives it away.
  tampered[12] ^= 1;  // the record reference
  EXPECT_EQ(b.Handler->CheckBookmark(tampered.data(), b.Size()), 10021u);

  // Another key length, even resealed.
  TBookmark otherLength = mark;
  // The hash matches again after resealing, which leaves the stored length to be compared with the
  // engine's.
  zdStoreLE32(otherLength.data() + 20, b.Engine->GetKeyLength() - 1);
  Reseal(otherLength);
  EXPECT_EQ(b.Handler->CheckBookmark(otherLength.data(), b.Size()), 10021u);
  // Another index, and reference order.
  TBookmark otherIndex = mark;
  zdStoreLE32(otherIndex.data() + 4, 2);
  Reseal(otherIndex);
  EXPECT_EQ(b.Handler->CheckBookmark(otherIndex.data(), b.Size()), 10021u);
  // This handler stands for no index, hence ID -1 and no key area. Bookmarks of the two handlers
  // are refused in both directions.
  TzdBookmarkHandler* sequential = zdDefaultBookmarkHandler();
  ASSERT_NE(sequential, nullptr);
  EXPECT_EQ(sequential->GetIndexID(), -1);
  EXPECT_EQ(sequential->GetBookmarkSize(), 24u);
  EXPECT_EQ(sequential->CheckBookmark(mark.data(), b.Size()), 10021u);
  TBookmark reference(24);
  TzdBookmarkState state;
  state.Position = ippOnKey;
  state.RefNr = 77;
  ASSERT_EQ(sequential->WriteBookmark(reference.data(), 24, state), 0u);
  EXPECT_EQ(b.Handler->CheckBookmark(reference.data(), 24), 10021u);

  // Bytes no path writes, even resealed: a position beyond EOF, a flag that
  // is neither 0 nor 1, the spare byte.
  for (size_t at : {8u, 9u, 10u, 11u}) {
    TBookmark malformed = mark;
    // 6 is the position past EOF; 2 serves for both flags and for the spare byte, which is written
    // as 0.
    malformed[at] = at == 8 ? 6 : 2;
    Reseal(malformed);
    EXPECT_EQ(b.Handler->CheckBookmark(malformed.data(), b.Size()), 10021u) << at;
  }
  // The check value has no secret: a bookmark resealed for another record
  // passes here. The record engines check every reference they are handed
  // against their own blocks before reading it.
  TBookmark forged = mark;
  zdStoreLE64(forged.data() + 12, 9999);
  Reseal(forged);
  EXPECT_EQ(b.Handler->CheckBookmark(forged.data(), b.Size()), 0u);
}

TEST(BookmarkTest, OrderByPositionKeyReferenceAndCrack) {
  TIndexBookmarks b;
  // The keys differ in N and agree in S, so k1 sorts before k2 on the first field.
  TKey k1 = b.Key(1, u"a"), k2 = b.Key(2, u"a");
  // The ends carry no key, yet they can be compared, even with themselves; the position alone
  // decides.
  const TBookmark bof = b.Bookmark(ippBof, nullptr, 0), eof = b.Bookmark(ippEof, nullptr, 0);
  // Same key and same reference, so the position is all that can order these three.
  const TBookmark before = b.Bookmark(ippOnCrackBefore, &k1, 5), on = b.Bookmark(ippOnKey, &k1, 5),
                  after = b.Bookmark(ippOnCrackAfter, &k1, 5);
  EXPECT_EQ(b.Compare(before, on), -1);
  EXPECT_EQ(b.Compare(on, before), 1);
  EXPECT_EQ(b.Compare(after, on), 1);
  EXPECT_EQ(b.Compare(on, after), -1);
  EXPECT_EQ(b.Compare(before, after), -1);
  EXPECT_EQ(b.Compare(before, before), 0);
  EXPECT_EQ(b.Compare(on, on), 0);
  // The key first, then the reference (signed).
  EXPECT_EQ(b.Compare(after, b.Bookmark(ippOnCrackBefore, &k2, 0)), -1);
  // Read as unsigned, -3 would be larger than 5 and the answer would be -1.
  EXPECT_EQ(b.Compare(on, b.Bookmark(ippOnKey, &k1, -3)), 1);
  // The ends.
  EXPECT_EQ(b.Compare(bof, on), -1);
  EXPECT_EQ(b.Compare(bof, bof), 0);
  EXPECT_EQ(b.Compare(on, bof), 1);
  EXPECT_EQ(b.Compare(eof, on), 1);
  EXPECT_EQ(b.Compare(on, eof), -1);
  EXPECT_EQ(b.Compare(eof, eof), 0);
  EXPECT_EQ(b.Compare(bof, eof), -1);
  // An unknown position or a missing key cannot be ordered.
  int result = 0;
  // One has a key but no usable position, the other a position but no key. Writing both succeeds;
  // comparing them is what fails.
  const TBookmark unknown = b.Bookmark(ippUnknown, &k1, 5), keyless = b.Bookmark(ippOnKey, nullptr, 5);
  EXPECT_EQ(b.Handler->CompareBookmarks(unknown.data(), on.data(), b.Size(), result), 10021u);
  EXPECT_EQ(b.Handler->CompareBookmarks(on.data(), unknown.data(), b.Size(), result), 10021u);
  EXPECT_EQ(b.Handler->CompareBookmarks(on.data(), keyless.data(), b.Size(), result), 10021u);
  EXPECT_EQ(b.Handler->CompareBookmarks(on.data(), on.data(), b.Size() - 1, result), 10021u);

  // In reference order only the references and cracks count.
  TzdBookmarkHandler* sequential = zdDefaultBookmarkHandler();
  auto refMark = [&](TzdIndexPathPosition aPosition, int64_t aRefNr) {
    TBookmark mark(24);
    TzdBookmarkState state;
    state.Position = aPosition;
    state.RefNr = aRefNr;
    EXPECT_EQ(sequential->WriteBookmark(mark.data(), 24, state), 0u);
    return mark;
  };
  // The temporary bookmarks live until the end of the full expression, so their data pointers hold
  // during the call.
  EXPECT_EQ(sequential->CompareBookmarks(refMark(ippOnCrackBefore, 4).data(), refMark(ippOnKey, 4).data(), 24, result),
            0u);
  // Equal references, 4 and 4, so the crack decides; below, 9 against 4 is settled by the
  // reference.
  EXPECT_EQ(result, -1);
  EXPECT_EQ(sequential->CompareBookmarks(refMark(ippOnKey, 9).data(), refMark(ippOnKey, 4).data(), 24, result), 0u);
  EXPECT_EQ(result, 1);
}

TEST(BookmarkTest, BookmarksAsVariants) {
  TIndexBookmarks b;
  TKey key = b.Key(4, u"x");
  // Reused for the calls below, so leftovers of an earlier result would show: the array must be
  // gone and the null replaced by empty after the failure.
  TzdKeyVariant value;
  ASSERT_EQ(b.Handler->BookmarkAsVariant(b.Bookmark(ippOnKey, &key, 1).data(), b.Size(), value), 0u);
  ASSERT_TRUE(value.IsArray);
  // A key of several fields becomes an array with one item per key field, in key order.
  EXPECT_EQ(value.Items[0].AsInt64(), 4);
  EXPECT_EQ(value.Items[1].AsText(), u"x");
  ASSERT_EQ(b.Handler->BookmarkAsVariant(b.Bookmark(ippEof, nullptr, 0).data(), b.Size(), value), 0u);
  EXPECT_TRUE(value.Value.IsNull());
  EXPECT_EQ(b.Handler->BookmarkAsVariant(b.Bookmark(ippUnknown, &key, 1).data(), b.Size(), value), 10021u);
  EXPECT_FALSE(value.IsArray);
  EXPECT_TRUE(value.Value.IsEmpty());
  EXPECT_EQ(b.Handler->BookmarkAsVariant(b.Bookmark(ippOnKey, nullptr, 1).data(), b.Size(), value), 10021u);

  TzdBookmarkHandler* sequential = zdDefaultBookmarkHandler();
  TBookmark mark(24);
  TzdBookmarkState state;
  state.Position = ippOnCrackAfter;
  // Needs more than 32 bits, so a reference cut to 32 bits would be noticed.
  state.RefNr = 0x123456789;
  ASSERT_EQ(sequential->WriteBookmark(mark.data(), 24, state), 0u);
  ASSERT_EQ(sequential->BookmarkAsVariant(mark.data(), 24, value), 0u);
  EXPECT_EQ(value.Value.GetType(), TzdVarType::Int64);
  EXPECT_EQ(value.Value.AsInt64(), 0x123456789);
  // The reference stays set in the state; the null comes from the position alone.
  state.Position = ippBof;
  ASSERT_EQ(sequential->WriteBookmark(mark.data(), 24, state), 0u);
  ASSERT_EQ(sequential->BookmarkAsVariant(mark.data(), 24, value), 0u);
  EXPECT_TRUE(value.Value.IsNull());
}

}  // namespace
