// The bit changes of a bit-array token index that a transaction has made
// and not yet written: gathered in memory per bitmap (segment, token, field)
// and written to the bitmaps in one pass, so that a word found in many
// documents of one transaction costs one read and one write of its bitmap
// instead of a read and a write per document.
//
// The changes of one record change arrive together (Add) and are taken in
// whole or not at all: a bit set twice or cleared twice within the pending
// changes refuses the whole batch (9729) and leaves the pending changes as
// they were. A bit set and then cleared again (or the reverse) cancels out.
// What the bitmaps on disk say is checked when the changes are written:
// a bit to set that is set, a bit to clear that is clear, or a bitmap to
// change that is missing refuses the write (9729); the caller's transaction
// then rolls back.
//
// Pending changes follow the transaction's levels as the blocks do: the
// changes made at one level form a frame whose rollback listener joins that
// level; a nested commit moves the listener (and so the frame) down to the
// level below, and a rollback of the level, or the transaction's end without
// a commit, takes back the frame's changes. Frames that end up in the same
// level are merged on the next Add, so that a transaction holds at most one
// frame per level; changes made at level 0 keep no undo record (only the
// whole transaction can take them back).
//
// The writer of the changes (Write) must run before the transaction's
// level-0 commit: a commit that finds changes still pending drops them (an
// assertion in debug builds), since nothing could be written any more.
// Write may run at any level and any number of times; it writes the
// changes into the innermost level's blocks. When it writes changes of
// frames below the innermost level, a rollback of the level that holds
// those blocks (the one written at, or the level below once it committed)
// cannot give the lower changes back, and such a rollback marks the
// transaction corrupted (it can only roll back as a whole). Once the blocks
// reach level 0 they are the transaction's like any other change, and
// later levels roll back on their own.
//
// Thread safety: one store serves every transaction of its table; its own
// lock guards the map of transactions (taken after the buffer manager's
// padlock, never before). Writing runs outside the lock, on the thread of
// its transaction.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/base/zdllWideString.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"

class TzdBitArrayTokenIndexTableEngine;

class TzdPendingBitmaps {
 public:
  // One bit of one bitmap to set (aAdd) or clear.
  struct TChange {
    TzdWideString Token;
    uint16_t Segment = 0;
    int16_t Field = -1;
    uint32_t Bit = 0;
    bool Add = true;
  };

  explicit TzdPendingBitmaps(TzdBitArrayTokenIndexTableEngine* aOwner);
  ~TzdPendingBitmaps();
  TzdPendingBitmaps(const TzdPendingBitmaps&) = delete;
  TzdPendingBitmaps& operator=(const TzdPendingBitmaps&) = delete;

  // Takes the changes of one record change into aTrans's pending changes,
  // all or none (9729). With aFollowLevels they join the frame of the
  // innermost level; without, they are for a Write that follows at once
  // (no frame, nothing to take back).
  void Add(TzdBaseTransaction* aTrans, const std::vector<TChange>& aChanges, bool aFollowLevels);
  // Writes what aTrans has pending to the bitmaps and the token indexes
  // (and the segment directory), and forgets it. Nothing without changes.
  void Write(TzdBaseTransaction* aTrans);
  // The bytes aTrans's pending changes take in memory (an estimate).
  size_t PendingBytes(TzdBaseTransaction* aTrans);
  bool HasPending(TzdBaseTransaction* aTrans);

 private:
  struct TKey {
    TzdWideString Token;
    uint16_t Segment = 0;
    int16_t Field = -1;
    bool operator==(const TKey&) const = default;
  };
  // A key looked up without copying its token.
  struct TKeyView {
    std::u16string_view Token;
    uint16_t Segment = 0;
    int16_t Field = -1;
  };
  struct TKeyHash {
    using is_transparent = void;
    size_t operator()(const TKey& aKey) const { return (*this)(TKeyView{aKey.Token, aKey.Segment, aKey.Field}); }
    size_t operator()(const TKeyView& aKey) const;
  };
  struct TKeyEqual {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return a.Segment == b.Segment && a.Field == b.Field &&
             std::u16string_view(a.Token) == std::u16string_view(b.Token);
    }
  };
  // The bits to set and to clear, each sorted, no bit in both.
  struct TBits {
    std::vector<uint32_t> Set;
    std::vector<uint32_t> Clear;
  };
  enum TUndoKind : uint8_t { ukInsertedSet, ukErasedSet, ukInsertedClear, ukErasedClear };
  struct TUndo {
    TBits* Bits;
    uint32_t Bit;
    TUndoKind Kind;
  };
  struct TFrame;
  // The entries of one transaction, found by their key.
  class TEntries;
  struct TTrans;
  // What the commit actions and listeners reach: gone with the store.
  struct TShared;

  // The frame of aTrans's innermost level (made when there is none), the
  // frames merged by level first. Under the buffer manager's padlock and
  // the store's lock.
  TFrame* CurrentFrame(TzdBaseTransaction* aTrans, TTrans& aPending);
  // Moves aTrans's pending entries into aEntries for a write; false when
  // there is nothing to write.
  bool TakePending(TzdBaseTransaction* aTrans, TEntries& aEntries);
  // One change; false (and nothing changed) when it cannot be taken.
  static bool Apply(TBits& aBits, uint32_t aBit, bool aAdd, std::vector<TUndo>* aUndo);
  static void Undo(const TUndo& aUndo);
  // A rollback of aFrame's level (under the buffer manager's padlock).
  static void RolledBack(const std::shared_ptr<TShared>& aShared, TzdBaseTransaction* aTrans, TFrame* aFrame);

  TzdBitArrayTokenIndexTableEngine* pbOwner;
  std::shared_ptr<TShared> pbShared;
};
