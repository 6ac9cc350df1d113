// Dictionary items: the common base of every descriptor of a table
// definition. An item has a place in the tree (parent and children), an ID
// unique inside its data dictionary, free-form custom strings and an optional
// constraint name, and it follows the protocols every descriptor shares:
//
// - Read-only: every setter and every structural change first calls
//   CheckReadOnly, which fails with 15500 while the data dictionary above is
//   read-only (an item without a dictionary above is never read-only).
// - Renumbering: descriptors that hold positions (field, file, index numbers)
//   register with the list they point into and are told before and after
//   every insertion, move and removal (zdRenumberedPosition is the common
//   rule); a hook called before the change may refuse it by raising (15502
//   for an entry still in use), and then nothing changes.
// - Stream framing: every descriptor body starts with the item prefix written
//   by SaveToWriter; its form depends on the peer's version. A parent writes
//   each child as its class name, the arguments of the child's virtual
//   constructor and the child's body, and re-creates it from its family's
//   registry when reading (15499 for a class the family does not know).
// - Exceptions: each descriptor class raises its own exception class named
//   after it; the item itself raises EzdDictionaryItemException.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllList.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllStrings.h"

class TzdDictionaryItem;

// EzdBaseDictionaryException and EzdDictionaryItemException, the roots of the
// dictionary's exceptions, are declared with the foundation's exception tree.

// ---------------------------------------------------------------------------
// Settings of the dictionary unit

// Set at start-up when the command line holds the switch
// "Disable30900LocaleFixes": dictionaries stay at version 3 and locale
// descriptors record no sort versions.
bool zdDisable30900LocaleFixes();
void zdSetDisable30900LocaleFixes(bool aValue);

// ---------------------------------------------------------------------------
// Class infos: every item class is made through its family's virtual
// constructor; the plain form takes the parent only.

class TzdDictionaryItemClassInfo : public TzdRegisterableDescriptorClassInfo {
 public:
  using TzdRegisterableDescriptorClassInfo::TzdRegisterableDescriptorClassInfo;
  // A new item of the class below aParent; EzdAbstractError for a class that
  // is not made from a parent alone.
  virtual TzdDictionaryItem* CreateItem(TzdPersistent* aParent) const = 0;
};

template <class T, class TInfo = TzdDictionaryItemClassInfo>
class TzdDictionaryItemClassInfoT : public TzdRegisterableDescriptorClassInfoT<T, TInfo> {
 public:
  TzdDictionaryItem* CreateItem(TzdPersistent* aParent) const override {
    if constexpr (std::is_abstract_v<T> || !std::is_constructible_v<T, TzdPersistent*>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aParent);
    }
  }
};

// Owned sub-descriptors are held so that they are destroyed through Free.
template <class T>
using TzdItemPtr = std::unique_ptr<T, TzdFreeDeleter>;

enum TzdIteratorResult { irContinue, irStop };
using TzdDictionaryItemIterator = std::function<TzdIteratorResult(TzdDictionaryItem* aItem, void* aCookie)>;

// The renumbering rule of items holding a position aOwn in a list, after an
// entry moved from aOld to aNew (-1: none, so an insertion has aOld -1 and a
// removal aNew -1): the entry itself follows the move; entries behind a
// removed or moved-away entry move down; entries at or behind an inserted or
// moved-in entry move up.
int32_t zdRenumberedPosition(int32_t aOwn, int32_t aOld, int32_t aNew);

// A count of changes to dictionary items, across all dictionaries: bumped
// when an item is created or destroyed, when a setter passes CheckReadOnly
// and when a locale descriptor is read. A value derived from the item tree
// and remembered together with the count it was computed under stays valid
// while the count is unchanged. Never 0.
uint64_t zdDictionaryChangeCount();

// ---------------------------------------------------------------------------
// TzdDictionaryItem

class TzdDictionaryItem : public TzdBaseRegisterableDescriptor {
 public:
  template <class T>
  using TClassInfoOf = TzdDictionaryItemClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdDictionaryItem, TzdBaseRegisterableDescriptor)

  // aParent: the owner (not owned), a dictionary item or any persistent
  // object, or nil. Below a data dictionary the item takes the dictionary's
  // next ID; below an item it joins the item's children.
  explicit TzdDictionaryItem(TzdPersistent* aParent);
  ~TzdDictionaryItem() override;
  // Gives up the constraint name (unregistering it).
  void BeforeDestruction() override;

  // --- place in the tree -------------------------------------------------
  TzdPersistent* GetParent() const { return diParent; }
  // The children in list order (the list does not own them).
  int32_t GetChildCount() const;
  TzdDictionaryItem* GetChild(int32_t aIndex) const;
  int32_t GetID() const { return diID; }
  bool GetCacheActive() const { return diCacheActive; }

  // The nearest owner that is an aType (or a descendant), walking up from
  // the parent; false and nil when there is none.
  bool FindParentOfType(const TzdClassInfo& aType, TzdPersistent*& aParent) const;
  // The same; none fails with 8712 "No Parent of type %s could be found".
  TzdPersistent* GetParentOfType(const TzdClassInfo& aType) const;

  // --- changes -------------------------------------------------------------
  // Moves the change count (zdDictionaryChangeCount) and stamps this item
  // and every item above it with the new count.
  void NoteChange();
  // The count of the last change to this item or to any item below it,
  // creations and destructions included. A value derived from the subtree
  // alone stays valid while it is unchanged: changes to other dictionaries
  // (the sort and grouping tables every query makes) leave it alone. An
  // item made later at the same address is stamped with a later count.
  uint64_t GetTreeChangeCount() const { return diTreeChange.load(std::memory_order_relaxed); }
  template <class T>
  T* FindParentOfType() const {
    TzdPersistent* parent = nullptr;
    return FindParentOfType(T::ClassInfo(), parent) ? static_cast<T*>(parent) : nullptr;
  }
  template <class T>
  T* GetParentOfType() const {
    return static_cast<T*>(GetParentOfType(T::ClassInfo()));
  }

  // The descriptor of type aType related to this item: the item itself when
  // it is one, else what the items above answer (each first looks at the
  // sub-descriptors it holds). aFrom: the item that asked first (nil is this
  // item). The answer may be true with a nil descriptor when the holder of
  // that kind has none.
  virtual bool FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                           TzdDictionaryItem* aFrom);
  // The same; none fails with 8712 "No related Descriptor of type %s could
  // be found".
  TzdDictionaryItem* GetRelatedDescriptorOfType(const TzdClassInfo& aType);
  template <class T>
  T* FindRelatedDescriptor() {
    TzdDictionaryItem* descriptor = nullptr;
    return FindRelatedDescriptorOfType(T::ClassInfo(), descriptor, nullptr) ? static_cast<T*>(descriptor) : nullptr;
  }

  // --- custom strings and constraint name ----------------------------------
  // Created on first use.
  TzdStringList& GetCustomStrings();
  // CheckReadOnly; a copy of aStrings' lines, or no list for nil.
  void SetCustomStrings(const TzdStringList* aStrings);
  bool HasCustomStrings() const;
  const std::u16string& GetConstraintName() const { return diConstraintName; }
  // CheckReadOnly; a valid name or empty (10068 "Invalid name."), registered
  // with the table above (10009 when in use there); a failed change keeps
  // the old name.
  void SetConstraintName(const std::u16string& aValue);

  // --- protocols -----------------------------------------------------------
  // Fails with 15500 while the data dictionary above is read-only.
  virtual void CheckReadOnly();
  // Caching on and off for the item and all its children.
  virtual void ActivateCache();
  virtual void DeactivateCache();
  virtual void AddChild(TzdDictionaryItem* aItem);
  virtual void RemoveChild(TzdDictionaryItem* aItem);
  // Passed up to the parent item; the table descriptor answers.
  virtual void RegisterConstraintName(TzdDictionaryItem* aItem, const std::u16string& aName);
  virtual void UnregisterConstraintName(TzdDictionaryItem* aItem, const std::u16string& aName);
  // Renumbering hooks (empty here).
  virtual void FieldChangeNotification(bool aBefore, int32_t aOldField, int32_t aNewField);
  virtual void FileChangeNotification(bool aBefore, int32_t aOld, int32_t aNew);
  virtual void IndexChangeNotification(bool aBefore, int32_t aOldIndex, int32_t aNewIndex);
  // Exactly the same class.
  virtual bool IsSameClass(const TzdDictionaryItem* aItem) const;
  // Whether this item by itself makes the table need a pack.
  virtual bool NeedsPack() const;
  // The item prefix; descendants write and read their own values after it.
  virtual void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const;
  virtual void LoadFromReader(TzdReader& aReader);
  virtual void CheckValid(bool aForBuild);
  // The same class in one direction or the other; overrides compare their
  // data after calling this. aItem must not be nil.
  virtual bool IsEqual(const TzdDictionaryItem* aItem) const;
  virtual bool References(const TzdDictionaryItem* aItem) const;

  // Copies an item of exactly the same class through the stream form of the
  // engine's own version (everything but the ID); any other source is
  // refused.
  void Assign(const TzdPersistent* aSource) override;

  // The children whose References(aItem) holds, in list order (and inside
  // them when aRecursive), until the iterator answers irStop.
  TzdIteratorResult IterateReferencing(const TzdDictionaryItemIterator& aIterator, void* aCookie,
                                       const TzdDictionaryItem* aItem, bool aRecursive);
  // NeedsPack of this item or of any item below it.
  bool RequiresPack() const;

 protected:
  // The class registered under aName in aFamily's registry, as the family's
  // class-info type; 15499 "%s class is not supported: %s" (aFamilyIdent,
  // aName) when the family does not know it.
  template <class TInfo, class E>
  static const TInfo& FindClassOrFail(const TzdRegisterableDescriptorClassInfo& aFamily, std::u16string_view aName,
                                      const char16_t* aFamilyIdent) {
    const auto* found = dynamic_cast<const TInfo*>(aFamily.FindDescriptorClass(aName));
    if (found == nullptr) {
      throw E(15499, u"%s class is not supported: %s", {aFamilyIdent, std::u16string(aName)});
    }
    return *found;
  }

 private:
  // SetConstraintName without the read-only check, for destruction and
  // reading.
  void ChangeConstraintName(const std::u16string& aValue);

  TzdPersistent* diParent = nullptr;
  TzdSortedList* diChilds = nullptr;
  std::unique_ptr<TzdStringList> diCustomStrings;
  int32_t diID = 0;
  std::u16string diConstraintName;
  bool diCacheActive = false;
  std::atomic<uint64_t> diTreeChange{0};
};

// Raised by the readers of the item bodies when a stored count cannot be
// right: negative, or more entries than bytes left in the stream.
template <class E>
void zdCheckStoredCount(int32_t aCount, const TzdReader& aReader) {
  if (aCount < 0 || aCount > aReader.BytesLeft()) throw E(15498);
}
