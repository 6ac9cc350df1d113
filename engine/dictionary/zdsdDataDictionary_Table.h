// Table descriptors: one table of a definition with its fields, its record,
// BLOB and auto-increment storage, its indexes, its custom descriptors
// (referential integrity, audit, full text) and its nested tables. The data
// dictionary is the root table of a definition; nested tables hang below a
// table through its tables descriptor and are reached by paths of names
// separated by ":" ("." is the table itself, ".." the table above).
//
// A table owns every descriptor it points to. The fields, custom-descriptors
// and tables descriptors always exist; record, BLOB, indices, auto-increment
// and locale descriptors are optional. The table also keeps the constraint
// names registered by the items below it, unique without regard to case.
//
// The body of a table in the dictionary stream (SaveToWriter) is a sequence
// of sections, each an ident, a presence flag and the class name and body of
// the descriptor; nested tables are written inside the tables section, so a
// stream can nest tables only kzdMaxTableNesting deep.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary_Fields.h"
#include "engine/dictionary/zdsdDataDictionary_Indices.h"
#include "engine/dictionary/zdsdDataDictionary_Items.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/dictionary/zdsdDataDictionary_Storage.h"

class TzdBaseCustomDescriptor;
class TzdCustomDescsDescriptor;
class TzdNestedTableDescriptor;
class TzdTablesDescriptor;

ZD_DECLARE_EXCEPTION(EzdBaseTableDescriptorException, EzdLocaleizedDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdNestedTableDescriptorException, EzdBaseTableDescriptorException);
ZD_DECLARE_EXCEPTION(EzdTablesDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdBaseCustomDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdCustomDescsDescriptorException, EzdDictionaryItemException);

// How deep tables may nest in a stream (the dictionary counts as the first
// level); a deeper stream fails with 15498.
inline constexpr int32_t kzdMaxTableNesting = 32;

// ---------------------------------------------------------------------------
// Table names as the engine checks them. Each answers 0, or an error code
// whose reason is left as the thread's pending message.

// A root table name: a ":" anywhere gives 10039 ("Child name separators ":"
// are not allowed."); a name of more than 2 characters in angle brackets is
// checked without them; otherwise the name check with 10039 ("$" names only
// with aAllowReserved). A failed empty name gives 10024 with
// aMissingIfEmpty.
int32_t zdCheckRootTableName(std::u16string_view aName, bool aMissingIfEmpty, bool aAllowReserved);
// Every ":"-separated part other than "." and ".." passes the name check
// (10039, "$" names allowed).
int32_t zdCheckChildTablePath(std::u16string_view aPath);
// The part before the first ":" as a root name, the rest as a child path; a
// failed empty name gives 10024 with aMissingIfEmpty.
int32_t zdCheckTableName(std::u16string_view aName, bool aMissingIfEmpty, bool aAllowReserved);

// ---------------------------------------------------------------------------
// The virtual constructor of the families made with a parent and a name
// (nested tables, custom descriptors).

class TzdNamedItemClassInfo : public TzdDictionaryItemClassInfo {
 public:
  using TzdDictionaryItemClassInfo::TzdDictionaryItemClassInfo;
  virtual TzdDictionaryItem* CreateNamed(TzdPersistent* aParent, const std::u16string& aName) const = 0;
};

template <class T, class TInfo = TzdNamedItemClassInfo>
class TzdNamedItemClassInfoT : public TzdDictionaryItemClassInfoT<T, TInfo> {
 public:
  TzdDictionaryItem* CreateNamed(TzdPersistent* aParent, const std::u16string& aName) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aParent, aName);
    }
  }
};

// ---------------------------------------------------------------------------
// TzdBaseTableDescriptor

class TzdBaseTableDescriptor : public TzdLocalizedDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdBaseTableDescriptor, TzdLocalizedDictionaryItem)

  // Frees the constraint list, clears the table, then frees the fields,
  // custom-descriptors and tables descriptors.
  ~TzdBaseTableDescriptor() override;

  TzdFieldsDescriptor* GetFieldsDescriptor() const { return tdFieldsDescriptor.get(); }
  TzdBaseBlobDescriptor* GetBlobDescriptor() const { return tdBlobDescriptor.get(); }
  TzdBaseRecordDescriptor* GetRecordDescriptor() const { return tdRecordDescriptor.get(); }
  TzdMainIndicesDescriptor* GetIndicesDescriptor() const { return tdIndicesDescriptor.get(); }
  TzdBaseAutoIncDescriptor* GetAutoIncDescriptor() const { return tdAutoIncDescriptor.get(); }
  TzdCustomDescsDescriptor* GetCustomDescsDescriptor() const { return tdCustomDescsDescriptor.get(); }
  TzdTablesDescriptor* GetTablesDescriptor() const { return tdTablesDescriptor.get(); }

  // --- structure (each starts with CheckReadOnly) ---------------------------
  // Replace the descriptor of that kind by a new one of the class (nil: the
  // default class) with the header section "Record", "Blob", "Indices" or
  // "AutoInc"; a class of another family is an invalid cast.
  TzdBaseRecordDescriptor* AddRecordDescriptor(const TzdSectionedItemClassInfo* aRecordClass = nullptr);
  TzdBaseBlobDescriptor* AddBlobDescriptor(const TzdSectionedItemClassInfo* aBlobClass = nullptr);
  TzdMainIndicesDescriptor* AddIndicesDescriptor(const TzdSectionedItemClassInfo* aIndicesClass = nullptr);
  TzdBaseAutoIncDescriptor* AddAutoIncDescriptor(const TzdSectionedItemClassInfo* aAutoIncClass = nullptr);
  // The indices descriptor, added with the default class when absent.
  TzdMainIndicesDescriptor* EnsureIndicesDescriptor();
  void RemoveRecordDescriptor();
  void RemoveBlobDescriptor();
  // Clears the indexes with notifications first.
  void RemoveIndicesDescriptor();
  void RemoveAutoIncDescriptor();
  void Clear();
  // Clears the custom descriptors, the indexes, the fields (without
  // notification), the record, BLOB, locale and auto-increment descriptors
  // and the nested tables. The dictionary adds its own reset.
  virtual void btdClear(bool aDestroying);
  // Copies the field definitions (and the locales) of aSource and of its
  // nested tables, and gives the table variable heap records with smart
  // compression; no indexes, defaults or validations.
  virtual void AssignOnlyFields(const TzdBaseTableDescriptor* aSource);

  // --- queries ---------------------------------------------------------------
  // -1 without a match (or without an indices descriptor).
  int32_t GetFieldFromName(std::u16string_view aFieldName) const;
  int32_t GetIndexFromName(std::u16string_view aIndexName) const;
  // The table a path of names separated by ":" leads to from this table:
  // empty is this table, "." stays, ".." climbs (10024 at the top), any
  // other name is a nested table (10024 when absent).
  using TzdDictionaryItem::GetChild;
  TzdBaseTableDescriptor* GetChild(std::u16string_view aChildName);
  // The dictionary's base name, or for a nested table the full name of the
  // table above, ":" and its own name.
  virtual std::u16string btdFullName() const = 0;
  // False when the index has a constraint name already registered in this
  // table; otherwise whether its file and key fit this table.
  virtual bool IsIndexDescValid(TzdIndexDescriptor* aIndexDesc);
  // Bytes of a bookmark of an index: 24 without indexes, else 24 plus the
  // index's key length; an invalid index number fails with 9999.
  uint32_t tdGetBookmarkSize(int32_t aIndex) const;
  // The key length of an index; 9999 without indexes or for a bad number.
  uint32_t tdGetKeyLen(int32_t aIndex) const;

  // --- constraint names --------------------------------------------------------
  // 10009 "Constraint name already in use: "%s"" for a name in use (letter
  // case ignored).
  void RegisterConstraintName(TzdDictionaryItem* aItem, const std::u16string& aName) override;
  void UnregisterConstraintName(TzdDictionaryItem* aItem, const std::u16string& aName) override;
  TzdDictionaryItem* GetConstraintByName(std::u16string_view aName) const;
  // Clears aStrings, then every registered name with its item.
  void GetConstraints(TzdStringList& aStrings) const;

  // Answers its tables, custom-descriptors, fields, indices, BLOB, record
  // and auto-increment descriptors (possibly nil) before asking above.
  bool FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                   TzdDictionaryItem* aFrom) override;
  // The table body; peers below 20000 are refused (12039) before anything
  // is written.
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // Replaces the table's descriptors by the stored ones.
  void LoadFromReader(TzdReader& aReader) override;
  // The locale, a record descriptor (10004), then fields, record, BLOB,
  // indices, auto-increment, custom descriptors and nested tables.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 protected:
  // The table's own descriptors are made by the most derived constructor
  // (btdCreateDescriptors), so that they take their IDs from the dictionary
  // when the table is one.
  explicit TzdBaseTableDescriptor(TzdPersistent* aParent);
  // Makes the fields, custom-descriptors and tables descriptors.
  void btdCreateDescriptors();
  // Frees them (the table cleared first).
  void btdFreeDescriptors();
  // Raise the table's own exception class.
  [[noreturn]] virtual void Raise(int32_t aCode) const;
  [[noreturn]] virtual void Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const;

 private:
  void ClearTable(bool aNotify);

  TzdItemPtr<TzdFieldsDescriptor> tdFieldsDescriptor;
  TzdItemPtr<TzdBaseBlobDescriptor> tdBlobDescriptor;
  TzdItemPtr<TzdBaseRecordDescriptor> tdRecordDescriptor;
  TzdItemPtr<TzdMainIndicesDescriptor> tdIndicesDescriptor;
  TzdItemPtr<TzdBaseAutoIncDescriptor> tdAutoIncDescriptor;
  TzdItemPtr<TzdCustomDescsDescriptor> tdCustomDescsDescriptor;
  TzdItemPtr<TzdTablesDescriptor> tdTablesDescriptor;
  std::unique_ptr<TzdStringList> tdConstraints;
};

// ---------------------------------------------------------------------------
// Nested tables

class TzdNestedTableDescriptor : public TzdBaseTableDescriptor {
 public:
  template <class T>
  using TClassInfoOf = TzdNamedItemClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdNestedTableDescriptor, TzdBaseTableDescriptor)
  static TzdStringList** GetList();

  // A valid name ("$" names allowed), else 10039.
  TzdNestedTableDescriptor(TzdPersistent* aParent, const std::u16string& aName);
  ~TzdNestedTableDescriptor() override;

  const std::u16string& GetName() const { return ntdName; }
  std::u16string btdFullName() const override;
  // The table test and the same name without regard to case.
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 protected:
  [[noreturn]] void Raise(int32_t aCode) const override;
  [[noreturn]] void Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const override;

 private:
  friend class TzdTablesDescriptor;

  std::u16string ntdName;
};

class TzdTablesDescriptor : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdTablesDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  explicit TzdTablesDescriptor(TzdPersistent* aParent);
  ~TzdTablesDescriptor() override;

  int32_t GetTableCount() const { return static_cast<int32_t>(tsdTables.size()); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdNestedTableDescriptor* GetTableDescriptor(int32_t aIndex) const;

  // --- structure (each starts with CheckReadOnly) ---------------------------
  // Appends a nested table of aClass (nil: TzdNestedTableDescriptor): 10039
  // for an invalid name, 10009 "Duplicated table name: %s" for a name in use
  // (letter case ignored).
  TzdNestedTableDescriptor* AddTable(const std::u16string& aName, const TzdNamedItemClassInfo* aClass = nullptr);
  // Nothing outside the list.
  void RemoveTable(int32_t aIndex);
  void RemoveTable(std::u16string_view aName);
  // Nothing when the names are equal; 10039 for an invalid new name, 10009
  // when a table has it (letter case ignored, the table itself included),
  // 10024 when the old name is absent.
  void RenameTable(std::u16string_view aOldName, const std::u16string& aNewName);
  void Clear();

  // Letter case ignored; -1 when absent.
  int32_t GetTableIndexFromName(std::u16string_view aName) const;
  // 10024 "Table does not exist." when absent.
  TzdNestedTableDescriptor* GetTableDescriptorFromName(std::u16string_view aName) const;
  // Clears aStrings, then every name with its table.
  void GetTables(TzdStringList& aStrings) const;

  // Peers below 20000 are refused (12039).
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // Replaces the tables by the stored ones.
  void LoadFromReader(TzdReader& aReader) override;
  // Unique names (10009 "Duplicated table descriptor name: %s"), then each
  // table in order.
  void CheckValid(bool aForBuild) override;
  // The same tables in the same order.
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  void FreeAll();

  std::vector<TzdItemPtr<TzdNestedTableDescriptor>> tsdTables;
};

// ---------------------------------------------------------------------------
// Custom descriptors

class TzdBaseCustomDescriptor : public TzdDictionaryItem {
 public:
  template <class T>
  using TClassInfoOf = TzdNamedItemClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseCustomDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  // A valid name ("$" names allowed), else 10068 "Invalid name.".
  TzdBaseCustomDescriptor(TzdPersistent* aParent, const std::u16string& aName);

  const std::u16string& GetName() const { return bcdName; }

  // The name check (10068).
  void CheckValid(bool aForBuild) override;
  // The same name, letter case included.
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  std::u16string bcdName;
};

class TzdCustomDescsDescriptor : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdCustomDescsDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  explicit TzdCustomDescsDescriptor(TzdPersistent* aParent);
  ~TzdCustomDescsDescriptor() override;

  int32_t GetCustomCount() const { return static_cast<int32_t>(cdsdCustoms.size()); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdBaseCustomDescriptor* GetCustomDescriptor(int32_t aIndex) const;

  // --- structure (each starts with CheckReadOnly) ---------------------------
  // Appends a custom descriptor of aClass (nil: TzdBaseCustomDescriptor):
  // 10068 for an invalid name, 10009 "Duplicated custom descriptor name: %s"
  // for a name in use (letter case ignored).
  TzdBaseCustomDescriptor* AddCustom(const std::u16string& aName, const TzdNamedItemClassInfo* aClass = nullptr);
  // Nothing outside the list or for an absent name.
  void RemoveCustom(int32_t aIndex);
  void RemoveCustom(std::u16string_view aName);
  void Clear();
  // The position of the descriptor of that name (letter case ignored), -1
  // when absent.
  int32_t GetCustomDescriptorFromName(std::u16string_view aName) const;

  // Peers below 20000 are refused (12039).
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // Replaces the descriptors by the stored ones.
  void LoadFromReader(TzdReader& aReader) override;
  // Unique names (10009 "Duplicated custom descriptor name: %s"), then each
  // descriptor in order.
  void CheckValid(bool aForBuild) override;
  // The same descriptors in the same order.
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  friend class TzdDataDictionary;

  // Appends a descriptor of aClass named aName without the checks of
  // AddCustom (stream readers: CheckValid finds duplicates).
  TzdBaseCustomDescriptor* AppendStored(const TzdNamedItemClassInfo& aClass, const std::u16string& aName);
  void FreeAll();

  std::vector<TzdItemPtr<TzdBaseCustomDescriptor>> cdsdCustoms;
};
