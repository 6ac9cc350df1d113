// Referential-integrity descriptors. A table's referential integrity is the
// custom descriptor "RefIntegrity" (TzdRefIntegrityDescriptor) in its
// custom-descriptors list; it holds references. A reference joins the
// records of this table (the source) to records of a target table: the
// values of its source fields, looked up in a named index of the target,
// find the target records, and its actions say what happens to them (or
// what is required of them) when a source record changes. The server's
// referential-integrity engines carry the actions out.
//
// The target is named by a target cursor: this very table (clone), a table
// of the database by name (table), or a table of this definition by a path
// of nested-table names (relative). A table target may name a password for
// the target table in memory; it is never written into the dictionary
// stream, so it never reaches a table file or a client: the engine opens
// the target with the passwords of the session.
//
// Each family (references, target cursors, sources, actions) has a registry
// of its own; the unit's start-up registers the classes below.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdDataDictionary.h"

class TzdBaseTargetCursorDescriptor;
class TzdReferenceDescriptor;

ZD_DECLARE_EXCEPTION(EzdRefIntegrityDescriptorException, EzdBaseCustomDescriptorException);
ZD_DECLARE_EXCEPTION(EzdReferenceDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdBaseTargetCursorDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdCloneTargetCursorDescriptorException, EzdBaseTargetCursorDescriptorException);
ZD_DECLARE_EXCEPTION(EzdTableTargetCursorDescriptorException, EzdBaseTargetCursorDescriptorException);
ZD_DECLARE_EXCEPTION(EzdRelativeTargetCursorDescriptorException, EzdBaseTargetCursorDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBaseSourceDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdFieldSourceDescriptorException, EzdBaseSourceDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBaseActionDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdCascadeDeleteActionDescriptorException, EzdBaseActionDescriptorException);
ZD_DECLARE_EXCEPTION(EzdClearDeleteActionDescriptorException, EzdBaseActionDescriptorException);
ZD_DECLARE_EXCEPTION(EzdSetDefaultDeleteActionDescriptorException, EzdBaseActionDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBlockDeleteActionDescriptorException, EzdBaseActionDescriptorException);
ZD_DECLARE_EXCEPTION(EzdCascadeModifyActionDescriptorException, EzdBaseActionDescriptorException);
ZD_DECLARE_EXCEPTION(EzdClearModifyActionDescriptorException, EzdBaseActionDescriptorException);
ZD_DECLARE_EXCEPTION(EzdSetDefaultModifyActionDescriptorException, EzdBaseActionDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBlockModifyActionDescriptorException, EzdBaseActionDescriptorException);
ZD_DECLARE_EXCEPTION(EzdTargetRequiredActionDescriptorException, EzdBaseActionDescriptorException);

// The name of a table's referential-integrity descriptor.
inline constexpr char16_t kzdRefIntegrityName[] = u"RefIntegrity";

// The virtual constructor of the reference family: Create(aParent,
// aTargetCursorClass).
class TzdReferenceDescriptorClassInfo : public TzdDictionaryItemClassInfo {
 public:
  using TzdDictionaryItemClassInfo::TzdDictionaryItemClassInfo;
  virtual TzdReferenceDescriptor* CreateReference(TzdPersistent* aParent,
                                                  const TzdDictionaryItemClassInfo* aTargetCursorClass) const = 0;
};

template <class T, class TInfo = TzdReferenceDescriptorClassInfo>
class TzdReferenceDescriptorClassInfoT : public TzdDictionaryItemClassInfoT<T, TInfo> {
 public:
  TzdReferenceDescriptor* CreateReference(TzdPersistent* aParent,
                                          const TzdDictionaryItemClassInfo* aTargetCursorClass) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aParent, aTargetCursorClass);
    }
  }
};

// The engine class an engine found once for a descriptor and keeps there;
// cursors of one table may ask at the same time.
class TzdCachedEngineClass {
 public:
  const TzdClassInfo* GetCachedEngineClass() const { return cecClass.load(std::memory_order_acquire); }
  void SetCachedEngineClass(const TzdClassInfo* aClass) const { cecClass.store(aClass, std::memory_order_release); }

 private:
  mutable std::atomic<const TzdClassInfo*> cecClass{nullptr};
};

// ---------------------------------------------------------------------------
// Target cursors

class TzdBaseTargetCursorDescriptor : public TzdDictionaryItem, public TzdCachedEngineClass {
 public:
  ZD_DECLARE_CLASS(TzdBaseTargetCursorDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  explicit TzdBaseTargetCursorDescriptor(TzdPersistent* aParent);

  // The full name of the table the cursor reaches.
  virtual std::u16string ReferencedTableName() const = 0;
  // A table descriptor whose full name is ReferencedTableName (letter case
  // ignored).
  bool References(const TzdDictionaryItem* aItem) const override;

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;

 protected:
  // The table that owns the reference (nil outside a table).
  TzdBaseTableDescriptor* OwnerTable() const;
};

// The target is the table that owns the reference.
class TzdCloneTargetCursorDescriptor : public TzdBaseTargetCursorDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdCloneTargetCursorDescriptor, TzdBaseTargetCursorDescriptor)

  explicit TzdCloneTargetCursorDescriptor(TzdPersistent* aParent);

  std::u16string ReferencedTableName() const override;
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
};

// A table of the database, by name.
class TzdTableTargetCursorDescriptor : public TzdBaseTargetCursorDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdTableTargetCursorDescriptor, TzdBaseTargetCursorDescriptor)

  explicit TzdTableTargetCursorDescriptor(TzdPersistent* aParent);
  // Wipes the password.
  ~TzdTableTargetCursorDescriptor() override;

  const std::u16string& GetTableName() const { return ttcTableName; }
  // CheckReadOnly; the engine's table-name check (an empty name is a
  // missing table, 10024; a bad one 10039).
  void SetTableName(const std::u16string& aValue);
  // Kept in memory only: neither streamed nor compared.
  const std::u16string& GetPassword() const { return ttcPassword; }
  void SetPassword(const std::u16string& aValue);

  std::u16string ReferencedTableName() const override { return ttcTableName; }
  // Body version 2 with an empty password (version 1 for peers below
  // 20000).
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // A stored password is read and dropped.
  void LoadFromReader(TzdReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  std::u16string ttcTableName;
  std::u16string ttcPassword;
};

// A table of this definition, by a path of nested-table names from the
// owning table (a path beginning with ".") or from the dictionary.
class TzdRelativeTargetCursorDescriptor : public TzdBaseTargetCursorDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdRelativeTargetCursorDescriptor, TzdBaseTargetCursorDescriptor)

  explicit TzdRelativeTargetCursorDescriptor(TzdPersistent* aParent);

  const std::u16string& GetTableName() const { return rtcTableName; }
  // CheckReadOnly; the engine's child-path check (10039 "Invalid table
  // name.").
  void SetTableName(const std::u16string& aValue);

  // The full name of the table the path reaches (10024 when it reaches
  // none).
  std::u16string ReferencedTableName() const override;
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // The path check, then the path must lead to a table (10024).
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  // The table the path leads to.
  TzdBaseTableDescriptor* Target() const;

  std::u16string rtcTableName;
};

// ---------------------------------------------------------------------------
// Sources

class TzdBaseSourceDescriptor : public TzdDictionaryItem, public TzdCachedEngineClass {
 public:
  ZD_DECLARE_CLASS(TzdBaseSourceDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  explicit TzdBaseSourceDescriptor(TzdPersistent* aParent);

  bool GetSkipOnNull() const { return bsdSkipOnNull; }
  void SetSkipOnNull(bool aValue);

  // Peers below 20000 get body version 1 (refused, 12039, with SkipOnNull).
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;

 protected:
  [[noreturn]] virtual void Raise(int32_t aCode) const;

 private:
  bool bsdSkipOnNull = false;
};

// A field of the owning table, by number (-1 until one is chosen). The
// source follows the field through insertions and moves and refuses its
// removal (15502).
class TzdFieldSourceDescriptor : public TzdBaseSourceDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdFieldSourceDescriptor, TzdBaseSourceDescriptor)

  explicit TzdFieldSourceDescriptor(TzdPersistent* aParent);
  ~TzdFieldSourceDescriptor() override;

  int32_t GetFieldNumber() const { return fsdFieldNumber; }
  // CheckReadOnly; the number is checked by CheckValid.
  void SetFieldNumber(int32_t aValue);
  // The field of that number in the fields descriptor above, or nil.
  TzdFieldDescriptor* GetField() const;

  void FieldChangeNotification(bool aBefore, int32_t aOldField, int32_t aNewField) override;
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // With a fields descriptor above, the number must name one of its fields
  // (10004 "Invalid field number: %d").
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 protected:
  [[noreturn]] void Raise(int32_t aCode) const override;

 private:
  int32_t fsdFieldNumber = -1;
  TzdPositionRegistration<TzdFieldsDescriptor, &TzdFieldsDescriptor::AddFieldChangeNotify,
                          &TzdFieldsDescriptor::RemoveFieldChangeNotify>
      fsdFields;
};

// ---------------------------------------------------------------------------
// Actions

class TzdBaseActionDescriptor : public TzdDictionaryItem, public TzdCachedEngineClass {
 public:
  ZD_DECLARE_CLASS(TzdBaseActionDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  explicit TzdBaseActionDescriptor(TzdPersistent* aParent);

  bool GetSkipOnNull() const { return badSkipOnNull; }
  void SetSkipOnNull(bool aValue);

  // Peers below 20000 get body version 1 (refused, 12039, with SkipOnNull);
  // then each action class writes its own version 1.
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;

 protected:
  [[noreturn]] virtual void Raise(int32_t aCode) const;

 private:
  bool badSkipOnNull = false;
};

// The action classes, named for the change of a source record they handle
// and what happens to its target records.
#define ZD_DECLARE_ACTION_DESCRIPTOR(Name)                                  \
  class Name : public TzdBaseActionDescriptor {                             \
   public:                                                                  \
    ZD_DECLARE_CLASS(Name, TzdBaseActionDescriptor)                         \
    explicit Name(TzdPersistent* aParent) : TzdBaseActionDescriptor(aParent) {} \
                                                                            \
   protected:                                                               \
    [[noreturn]] void Raise(int32_t aCode) const override;                  \
  }

// Deleting a source record deletes its target records.
ZD_DECLARE_ACTION_DESCRIPTOR(TzdCascadeDeleteActionDescriptor);
// Deleting a source record clears the referring fields of its targets.
ZD_DECLARE_ACTION_DESCRIPTOR(TzdClearDeleteActionDescriptor);
// Deleting a source record sets those fields to their defaults.
ZD_DECLARE_ACTION_DESCRIPTOR(TzdSetDefaultDeleteActionDescriptor);
// A source record with target records cannot be deleted.
ZD_DECLARE_ACTION_DESCRIPTOR(TzdBlockDeleteActionDescriptor);
// Modifying a source record's key carries the change to its targets.
ZD_DECLARE_ACTION_DESCRIPTOR(TzdCascadeModifyActionDescriptor);
// Modifying it clears the referring fields of the targets.
ZD_DECLARE_ACTION_DESCRIPTOR(TzdClearModifyActionDescriptor);
// Modifying it sets those fields to their defaults.
ZD_DECLARE_ACTION_DESCRIPTOR(TzdSetDefaultModifyActionDescriptor);
// A source record with target records cannot have its key modified.
ZD_DECLARE_ACTION_DESCRIPTOR(TzdBlockModifyActionDescriptor);
// A source record needs an existing target record.
ZD_DECLARE_ACTION_DESCRIPTOR(TzdTargetRequiredActionDescriptor);

#undef ZD_DECLARE_ACTION_DESCRIPTOR

// ---------------------------------------------------------------------------
// References

class TzdReferenceDescriptor : public TzdDictionaryItem, public TzdCachedEngineClass {
 public:
  template <class T>
  using TClassInfoOf = TzdReferenceDescriptorClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdReferenceDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  // With a target cursor of aTargetCursorClass (nil:
  // TzdTableTargetCursorDescriptor).
  TzdReferenceDescriptor(TzdPersistent* aParent, const TzdDictionaryItemClassInfo* aTargetCursorClass);
  ~TzdReferenceDescriptor() override;

  TzdBaseTargetCursorDescriptor* GetTargetCursor() const { return rdTargetCursor.get(); }
  // The name of the index of the target table.
  const std::u16string& GetTargetIndex() const { return rdTargetIndex; }
  void SetTargetIndex(const std::u16string& aValue);

  int32_t GetSourceCount() const { return static_cast<int32_t>(rdSources.size()); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdBaseSourceDescriptor* GetSource(int32_t aIndex) const;
  int32_t GetActionCount() const { return static_cast<int32_t>(rdActions.size()); }
  TzdBaseActionDescriptor* GetAction(int32_t aIndex) const;

  // --- structure (each starts with CheckReadOnly) ---------------------------
  // Appends a source of aClass (nil: TzdFieldSourceDescriptor).
  TzdBaseSourceDescriptor* AddSource(const TzdDictionaryItemClassInfo* aSourceDescriptorClass = nullptr);
  // Appends an action of aClass (nil: TzdBlockDeleteActionDescriptor).
  TzdBaseActionDescriptor* AddAction(const TzdDictionaryItemClassInfo* aActionDescriptorClass = nullptr);
  // By identity or position; nothing when not found.
  void RemoveSource(TzdBaseSourceDescriptor* aDescriptor);
  void RemoveSource(int32_t aIndex);
  void RemoveAction(TzdBaseActionDescriptor* aDescriptor);
  void RemoveAction(int32_t aIndex);

  // An index descriptor whose name is TargetIndex (letter case ignored) in
  // the table the target cursor reaches.
  bool References(const TzdDictionaryItem* aItem) const override;
  // The target cursor's body, TargetIndex, the sources and the actions.
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // The target cursor, each source, each action.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdItemPtr<TzdBaseTargetCursorDescriptor> rdTargetCursor;
  std::u16string rdTargetIndex;
  std::vector<TzdItemPtr<TzdBaseSourceDescriptor>> rdSources;
  std::vector<TzdItemPtr<TzdBaseActionDescriptor>> rdActions;
};

class TzdRefIntegrityDescriptor : public TzdBaseCustomDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdRefIntegrityDescriptor, TzdBaseCustomDescriptor)

  TzdRefIntegrityDescriptor(TzdPersistent* aParent, const std::u16string& aName);
  ~TzdRefIntegrityDescriptor() override;

  int32_t GetReferenceCount() const { return static_cast<int32_t>(ridReferences.size()); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdReferenceDescriptor* GetReference(int32_t aIndex) const;

  // CheckReadOnly; appends a reference of aReferenceClass (nil:
  // TzdReferenceDescriptor) with a target cursor of aTargetCursorClass.
  TzdReferenceDescriptor* AddReference(const TzdReferenceDescriptorClassInfo* aReferenceClass = nullptr,
                                       const TzdDictionaryItemClassInfo* aTargetCursorClass = nullptr);
  // By identity or position; nothing when not found.
  void RemoveReference(TzdReferenceDescriptor* aDescriptor);
  void RemoveReference(int32_t aIndex);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // Replaces the references by the stored ones.
  void LoadFromReader(TzdReader& aReader) override;
  // The name, then each reference.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  void FreeAll();

  std::vector<TzdItemPtr<TzdReferenceDescriptor>> ridReferences;
};

// The table's "RefIntegrity" descriptor, added when missing (a descriptor of
// that name and another class is an invalid cast).
TzdRefIntegrityDescriptor* zdEnsureRefIntegrityDescriptor(TzdBaseTableDescriptor* aTable);
// The table's "RefIntegrity" descriptor, or nil.
TzdRefIntegrityDescriptor* zdFindRefIntegrityDescriptor(TzdBaseTableDescriptor* aTable);

// Start-up registers the reference, target-cursor, source and action classes
// in their families and the referential-integrity descriptor among the
// custom descriptors; shut-down unregisters them.
void zdsdDataDictionaryRefIntStartup();
void zdsdDataDictionaryRefIntShutdown();
extern const TzdUnit zdsdDataDictionaryRefIntUnit;
