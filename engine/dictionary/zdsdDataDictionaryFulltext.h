// Full-text descriptors. A table's full-text definition is the custom
// descriptor "Fulltext" (TzdFulltextDescriptor) in its custom-descriptors
// list. It holds the full-text indexes of the table and the storage they
// share: a BLOB descriptor for the bitmaps ("Fulltext$Blob") and a token
// indices descriptor ("Fulltext$Indices") whose index descriptors hold the
// tokens.
//
// A full-text index (TzdFulltextIndexDescriptor) says where the tokens of a
// record come from (token extractors, usually one per text field), how they
// are transformed (token filters: separators, case mapping, folding, string
// replacement), where they are kept (token indexes: bit-array token indexes
// with index descriptors of their own in the token indices descriptor, or
// main-index token indexes that use an index of the table), and which unique
// 32-bit index of the table numbers the records (its location index).
// Extractors, filters and token indexes are kept in hubs; a hub is itself an
// extractor, filter or token index, so hubs nest, and every extractor and
// token index has a filter hub of its own. The descriptors carry parameters
// only: the server's full-text engines apply them.
//
// Numbers kept here follow the table's lists: a full-text index follows its
// location index, a field token extractor its field and a main-index token
// index its index; the removal of what they use is refused (15502).
//
// Each kind of member (full-text indexes, extractors, filters, token indexes,
// bit-array storage handlers) is a family with a registry of its own; the
// full-text descriptor is a custom descriptor, the token indices descriptor
// an indices descriptor and the token keys key descriptors. The unit's
// start-up registers the classes.
//
// Stored form: every class level writes its parent's part, then its own
// version (1) and its fields. Beyond the stored form as peers read it, a
// full-text item that carries a locale descriptor of its own writes its first
// level as version 2 followed by the locale block, so that the locale is
// kept; items without one write exactly the older form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/base/zdllWideStringList.h"
#include "engine/dictionary/zdsdDataDictionary.h"

class TzdBaseBitArrayStorageHandlerDescriptor;
class TzdBaseTokenExtractorDescriptor;
class TzdBaseTokenFilterDescriptor;
class TzdBaseTokenIndexDescriptor;
class TzdFieldTokenExtractorDescriptor;
class TzdFulltextDescriptor;
class TzdFulltextIndexDescriptor;
class TzdNumberedFulltextIndexDictionaryItem;
class TzdTokenExtractorHubDescriptor;
class TzdTokenFilterHubDescriptor;
class TzdTokenIndexHubDescriptor;
class TzdTokenIndicesDescriptor;

// ---------------------------------------------------------------------------
// Exceptions

ZD_DECLARE_EXCEPTION(EzdFulltextDescriptorException, EzdBaseCustomDescriptorException);
ZD_DECLARE_EXCEPTION(EzdTokenIndicesDescriptorException, EzdBaseIndicesDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBaseFulltextDictionaryItemException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdFulltextIndexDescriptorException, EzdBaseFulltextDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdBaseFulltextIndexDictionaryItemException, EzdBaseFulltextDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdNumberedFulltextIndexDictionaryItemException, EzdBaseFulltextIndexDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdBaseTokenSourceDescriptorException, EzdNumberedFulltextIndexDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdBaseTokenExtractorDescriptorException, EzdBaseTokenSourceDescriptorException);
ZD_DECLARE_EXCEPTION(EzdTokenExtractorHubDescriptorException, EzdBaseTokenExtractorDescriptorException);
ZD_DECLARE_EXCEPTION(EzdFieldTokenExtractorDescriptorException, EzdBaseTokenExtractorDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBaseTokenFilterDescriptorException, EzdBaseTokenSourceDescriptorException);
ZD_DECLARE_EXCEPTION(EzdTokenFilterHubDescriptorException, EzdBaseTokenFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBaseSeparatorTokenFilterDescriptorException, EzdBaseTokenFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdWideCharSeparatorTokenFilterDescriptorException,
                     EzdBaseSeparatorTokenFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdCategorySeparatorTokenFilterDescriptorException,
                     EzdBaseSeparatorTokenFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBaseLocaleMappingTokenFilterDescriptorException, EzdBaseTokenFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdLowercaseLocaleMappingTokenFilterDescriptorException,
                     EzdBaseLocaleMappingTokenFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdUppercaseLocaleMappingTokenFilterDescriptorException,
                     EzdBaseLocaleMappingTokenFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdCustomLocaleMappingTokenFilterDescriptorException,
                     EzdBaseLocaleMappingTokenFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBaseFoldStringTokenFilterDescriptorException, EzdBaseTokenFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdPreComposeFoldStringTokenFilterDescriptorException,
                     EzdBaseFoldStringTokenFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdDecomposeFoldStringTokenFilterDescriptorException,
                     EzdBaseFoldStringTokenFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdCustomFoldStringTokenFilterDescriptorException,
                     EzdBaseFoldStringTokenFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdStringReplaceTokenFilterDescriptorException, EzdBaseTokenFilterDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBaseTokenIndexDescriptorException, EzdNumberedFulltextIndexDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdTokenIndexHubDescriptorException, EzdBaseTokenIndexDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBitArrayTokenIndexDescriptorException, EzdBaseTokenIndexDescriptorException);
ZD_DECLARE_EXCEPTION(EzdMainIndexTokenIndexDescriptorException, EzdBaseTokenIndexDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBitArrayTokenKeyDescriptorException, EzdBaseKeyDescriptorException);
ZD_DECLARE_EXCEPTION(EzdMainIndexTokenKeyDescriptorException, EzdBaseKeyDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBaseBitArrayStorageHandlerDescriptorException, EzdBaseFulltextIndexDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdSimpleBitArrayStorageHandlerDescriptorException,
                     EzdBaseBitArrayStorageHandlerDescriptorException);

// ---------------------------------------------------------------------------
// Names and limits

// The custom descriptor of a table's full-text definition.
inline constexpr char16_t kzdFulltextName[] = u"Fulltext";
// The header sections of the full-text BLOB and token indices descriptors.
inline constexpr char kzdFulltextBlobSection[] = "Fulltext$Blob";
inline constexpr char kzdFulltextIndicesSection[] = "Fulltext$Indices";
// The name a full-text index, a filter or a token index added without one
// gets.
inline constexpr char16_t kzdFulltextDefaultName[] = u"Default";
// How deep hubs may nest in a stream; a deeper stream fails with 15498.
inline constexpr int32_t kzdMaxFulltextHubNesting = 32;
// The token sizes a bit-array token index keeps.
inline constexpr int32_t kzdMinTokenSize = 1;
inline constexpr int32_t kzdMaxTokenSize = 1024;

// Items that hold an index number of the table's main indices register with
// it for index-change notifications (aIndices keeps the list registered
// with) and unregister when they go.
void zdRegisterFulltextIndexNotify(TzdDictionaryItem* aItem, TzdMainIndicesDescriptor*& aIndices);
void zdUnregisterFulltextIndexNotify(TzdDictionaryItem* aItem, TzdMainIndicesDescriptor*& aIndices);

// The table's custom descriptor named "Fulltext", which must be of aClass
// (nil: TzdFulltextDescriptor; another class is an invalid cast), or nil
// when the table has none.
TzdFulltextDescriptor* zdFindFulltextDescriptor(const TzdBaseTableDescriptor* aTable,
                                                const TzdClassInfo* aClass = nullptr);

// Raising the class's own exception from code its ancestors share. Ends in
// the public section.
#define ZD_FULLTEXT_RAISES(E)                                                                                  \
 protected:                                                                                                    \
  [[noreturn]] void Raise(int32_t aCode) const override { throw E(aCode); }                                    \
  [[noreturn]] void Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const override {    \
    throw E(aCode, aFormat, aArgs);                                                                            \
  }                                                                                                            \
                                                                                                               \
 public:

// ---------------------------------------------------------------------------
// Item bases

class TzdBaseFulltextDictionaryItem : public TzdLocalizedDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdBaseFulltextDictionaryItem, TzdLocalizedDictionaryItem)

  explicit TzdBaseFulltextDictionaryItem(TzdPersistent* aParent);

  // The item prefix and the level's version: 1, or 2 followed by the locale
  // block when the item has a locale descriptor of its own.
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;

 protected:
  // Raise the class's own exception (see ZD_FULLTEXT_RAISES).
  [[noreturn]] virtual void Raise(int32_t aCode) const;
  [[noreturn]] virtual void Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const;
  // Reads a level's version Integer: anything but 1 fails with 15498.
  void ReadLevelVersion(TzdReader& aReader) const;
};

class TzdBaseFulltextIndexDictionaryItem : public TzdBaseFulltextDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdBaseFulltextIndexDictionaryItem, TzdBaseFulltextDictionaryItem)
  ZD_FULLTEXT_RAISES(EzdBaseFulltextIndexDictionaryItemException)

  explicit TzdBaseFulltextIndexDictionaryItem(TzdPersistent* aParent);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
};

// The members of a hub: each with its name (unique in the hub without regard
// to case) and its descriptor, which the hub owns. A member's Number is its
// position; a removal renumbers the members after it. A member is freed
// while it still stands at its place, so that it can find its name.
class TzdFulltextHubMembers {
 public:
  TzdFulltextHubMembers() = default;
  TzdFulltextHubMembers(const TzdFulltextHubMembers&) = delete;
  TzdFulltextHubMembers& operator=(const TzdFulltextHubMembers&) = delete;
  ~TzdFulltextHubMembers() { Clear(); }

  int32_t Count() const { return static_cast<int32_t>(hmEntries.size()); }
  // aIndex must lie in the list.
  TzdNumberedFulltextIndexDictionaryItem* Item(int32_t aIndex) const { return hmEntries[Pos(aIndex)].Item; }
  const std::u16string& Name(int32_t aIndex) const { return hmEntries[Pos(aIndex)].Name; }
  bool InRange(int32_t aIndex) const { return aIndex >= 0 && aIndex < Count(); }
  // Letter case ignored; -1 when absent.
  int32_t IndexOfName(std::u16string_view aName) const;
  // -1 when absent.
  int32_t IndexOf(const TzdDictionaryItem* aItem) const;
  // Takes aItem over and numbers it.
  void Append(const std::u16string& aName, TzdNumberedFulltextIndexDictionaryItem* aItem);
  // Frees the member at aIndex (nothing outside the list).
  void Remove(int32_t aIndex);
  // Frees the members, last first.
  void Clear();

 private:
  struct TEntry {
    std::u16string Name;
    TzdNumberedFulltextIndexDictionaryItem* Item = nullptr;
  };
  static size_t Pos(int32_t aIndex) { return static_cast<size_t>(aIndex); }

  std::vector<TEntry> hmEntries;
};

// What the three hub kinds share for their members.
class TzdFulltextHub {
 public:
  virtual const TzdFulltextHubMembers& HubMembers() const = 0;

 protected:
  ~TzdFulltextHub() = default;
};

class TzdNumberedFulltextIndexDictionaryItem : public TzdBaseFulltextIndexDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdNumberedFulltextIndexDictionaryItem, TzdBaseFulltextIndexDictionaryItem)
  ZD_FULLTEXT_RAISES(EzdNumberedFulltextIndexDictionaryItemException)

  explicit TzdNumberedFulltextIndexDictionaryItem(TzdPersistent* aParent);

  // The item's position in its hub (0 outside a hub).
  int32_t GetNumber() const { return nfidiNumber; }
  // The name the hub above keeps for the item; empty when the parent is not
  // a hub.
  std::u16string GetName() const;

  // Writes Number; reading, a stored number other than the item's position
  // fails with 15498.
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;

 private:
  friend class TzdFulltextHubMembers;

  int32_t nfidiNumber = 0;
};

class TzdBaseTokenSourceDescriptor : public TzdNumberedFulltextIndexDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdBaseTokenSourceDescriptor, TzdNumberedFulltextIndexDictionaryItem)
  ZD_FULLTEXT_RAISES(EzdBaseTokenSourceDescriptorException)

  explicit TzdBaseTokenSourceDescriptor(TzdPersistent* aParent);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
};

// ---------------------------------------------------------------------------
// Token filters (the kinds are below)

class TzdBaseTokenFilterDescriptor : public TzdBaseTokenSourceDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdBaseTokenFilterDescriptor, TzdBaseTokenSourceDescriptor)
  ZD_FULLTEXT_RAISES(EzdBaseTokenFilterDescriptorException)
  // The token filter family.
  static TzdStringList** GetList();

  explicit TzdBaseTokenFilterDescriptor(TzdPersistent* aParent);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
};

class TzdTokenFilterHubDescriptor : public TzdBaseTokenFilterDescriptor, public TzdFulltextHub {
 public:
  ZD_DECLARE_CLASS(TzdTokenFilterHubDescriptor, TzdBaseTokenFilterDescriptor)
  ZD_FULLTEXT_RAISES(EzdTokenFilterHubDescriptorException)

  explicit TzdTokenFilterHubDescriptor(TzdPersistent* aParent);
  ~TzdTokenFilterHubDescriptor() override;

  const TzdFulltextHubMembers& HubMembers() const override { return tfhdTokenFilters; }
  int32_t GetTokenFilterCount() const { return tfhdTokenFilters.Count(); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdBaseTokenFilterDescriptor* tfhdGetTokenFilter(int32_t aIndex) const;
  const std::u16string& tfhdGetTokenFilterName(int32_t aIndex) const;
  // Letter case ignored; -1 when absent.
  int32_t IndexOfTokenFilter(std::u16string_view aName) const { return tfhdTokenFilters.IndexOfName(aName); }

  // --- structure (each starts with CheckReadOnly) ---------------------------
  // Appends a filter of aClass (nil: TzdWideCharSeparatorTokenFilterDescriptor)
  // named aName (empty: "Default"): 10068 for an invalid name, 10009 for a
  // name the hub has.
  TzdBaseTokenFilterDescriptor* AddTokenFilter(const std::u16string& aName,
                                               const TzdDictionaryItemClassInfo* aClass = nullptr);
  // Nothing for a filter the hub does not hold, a position outside the list
  // or an absent name (letter case ignored).
  void RemoveTokenFilter(const TzdBaseTokenFilterDescriptor* aFilter);
  void RemoveTokenFilter(int32_t aIndex);
  void RemoveTokenFilter(std::u16string_view aName);
  // Removes the filters, last first.
  void Clear();

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // Replaces the filters by the stored ones.
  void LoadFromReader(TzdReader& aReader) override;
  // Every member's name (10068), then the member.
  void CheckValid(bool aForBuild) override;
  // The same members in the same order (their names take no part).
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdBaseTokenFilterDescriptor* AppendTokenFilter(const std::u16string& aName,
                                                  const TzdDictionaryItemClassInfo* aClass);

  TzdFulltextHubMembers tfhdTokenFilters;
};

// ---------------------------------------------------------------------------
// Token extractors

class TzdBaseTokenExtractorDescriptor : public TzdBaseTokenSourceDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdBaseTokenExtractorDescriptor, TzdBaseTokenSourceDescriptor)
  ZD_FULLTEXT_RAISES(EzdBaseTokenExtractorDescriptorException)
  // The token extractor family.
  static TzdStringList** GetList();

  // With an empty filter hub of its own.
  explicit TzdBaseTokenExtractorDescriptor(TzdPersistent* aParent);
  ~TzdBaseTokenExtractorDescriptor() override;

  // The filters applied to this extractor's tokens.
  TzdTokenFilterHubDescriptor* GetTokenFilterHub() const { return btedTokenFilterHub.get(); }
  int32_t GetTokenFilterCount() const { return btedTokenFilterHub->GetTokenFilterCount(); }
  // -1: the filter hub itself.
  TzdBaseTokenFilterDescriptor* btedGetTokenFilter(int32_t aIndex) const;
  std::u16string btedGetTokenFilterName(int32_t aIndex) const;

  // Then the filter hub's stream.
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdItemPtr<TzdTokenFilterHubDescriptor> btedTokenFilterHub;
};

class TzdTokenExtractorHubDescriptor : public TzdBaseTokenExtractorDescriptor, public TzdFulltextHub {
 public:
  ZD_DECLARE_CLASS(TzdTokenExtractorHubDescriptor, TzdBaseTokenExtractorDescriptor)
  ZD_FULLTEXT_RAISES(EzdTokenExtractorHubDescriptorException)

  explicit TzdTokenExtractorHubDescriptor(TzdPersistent* aParent);
  ~TzdTokenExtractorHubDescriptor() override;

  const TzdFulltextHubMembers& HubMembers() const override { return tehdTokenExtractors; }
  int32_t GetTokenExtractorCount() const { return tehdTokenExtractors.Count(); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdBaseTokenExtractorDescriptor* tehdGetTokenExtractor(int32_t aIndex) const;
  const std::u16string& tehdGetTokenExtractorName(int32_t aIndex) const;
  int32_t IndexOfTokenExtractor(std::u16string_view aName) const { return tehdTokenExtractors.IndexOfName(aName); }

  // --- structure (each starts with CheckReadOnly) ---------------------------
  // Appends an extractor of aClass (nil: TzdFieldTokenExtractorDescriptor):
  // 10068 for an invalid (or empty) name, 10009 for a name the hub has.
  TzdBaseTokenExtractorDescriptor* AddTokenExtractor(const std::u16string& aName,
                                                     const TzdDictionaryItemClassInfo* aClass = nullptr);
  // An extractor of the field numbered aFieldNumber: the name is trimmed,
  // and an empty one becomes the field's name (9999 "Invalid field number:
  // %d" for a field the table does not have); aClass (nil:
  // TzdFieldTokenExtractorDescriptor) must be a field extractor class. When
  // the field number is refused the extractor is removed again.
  TzdFieldTokenExtractorDescriptor* AddFieldTokenExtractor(int32_t aFieldNumber, const std::u16string& aName = {},
                                                           const TzdDictionaryItemClassInfo* aClass = nullptr);
  // A nested hub of aClass (nil: TzdTokenExtractorHubDescriptor).
  TzdTokenExtractorHubDescriptor* AddTokenExtractorHub(const std::u16string& aName,
                                                       const TzdDictionaryItemClassInfo* aClass = nullptr);
  void RemoveTokenExtractor(const TzdBaseTokenExtractorDescriptor* aExtractor);
  void RemoveTokenExtractor(int32_t aIndex);
  void RemoveTokenExtractor(std::u16string_view aName);
  void Clear();

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdBaseTokenExtractorDescriptor* AppendTokenExtractor(const std::u16string& aName,
                                                        const TzdDictionaryItemClassInfo* aClass);

  TzdFulltextHubMembers tehdTokenExtractors;
};

// The text of one field of the table, by its number.
class TzdFieldTokenExtractorDescriptor : public TzdBaseTokenExtractorDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdFieldTokenExtractorDescriptor, TzdBaseTokenExtractorDescriptor)
  ZD_FULLTEXT_RAISES(EzdFieldTokenExtractorDescriptorException)

  // Field number -1 (unset); registers for field-change notifications with
  // the table's fields descriptor.
  explicit TzdFieldTokenExtractorDescriptor(TzdPersistent* aParent);
  ~TzdFieldTokenExtractorDescriptor() override;

  int32_t GetFieldNumber() const { return ftedFieldNumber; }
  // CheckReadOnly; -1 is always taken; any other number must name a field of
  // the related fields descriptor, when there is one (9999 "Invalid field
  // number: %d").
  void SetFieldNumber(int32_t aValue);
  // The field of that number, or nil.
  TzdFieldDescriptor* GetField() const;

  // Follows the field's moves; refuses (15502) the removal of the field.
  void FieldChangeNotification(bool aBefore, int32_t aOldField, int32_t aNewField) override;
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // The number names a field of the related fields descriptor (9999).
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  void CheckFieldNumber(int32_t aValue) const;

  int32_t ftedFieldNumber = -1;
  TzdPositionRegistration<TzdFieldsDescriptor, &TzdFieldsDescriptor::AddFieldChangeNotify,
                          &TzdFieldsDescriptor::RemoveFieldChangeNotify>
      ftedFields;
};

// ---------------------------------------------------------------------------
// Token indexes (the kinds are below)

class TzdBaseTokenIndexDescriptor : public TzdNumberedFulltextIndexDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdBaseTokenIndexDescriptor, TzdNumberedFulltextIndexDictionaryItem)
  ZD_FULLTEXT_RAISES(EzdBaseTokenIndexDescriptorException)
  // The token index family.
  static TzdStringList** GetList();

  // With an empty filter hub of its own.
  explicit TzdBaseTokenIndexDescriptor(TzdPersistent* aParent);
  ~TzdBaseTokenIndexDescriptor() override;

  TzdTokenFilterHubDescriptor* GetTokenFilterHub() const { return btidTokenFilterHub.get(); }
  int32_t GetTokenFilterCount() const { return btidTokenFilterHub->GetTokenFilterCount(); }
  // -1: the filter hub itself.
  TzdBaseTokenFilterDescriptor* btidGetTokenFilter(int32_t aIndex) const;
  std::u16string btidGetTokenFilterName(int32_t aIndex) const;

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdItemPtr<TzdTokenFilterHubDescriptor> btidTokenFilterHub;
};

class TzdTokenIndexHubDescriptor : public TzdBaseTokenIndexDescriptor, public TzdFulltextHub {
 public:
  ZD_DECLARE_CLASS(TzdTokenIndexHubDescriptor, TzdBaseTokenIndexDescriptor)
  ZD_FULLTEXT_RAISES(EzdTokenIndexHubDescriptorException)

  explicit TzdTokenIndexHubDescriptor(TzdPersistent* aParent);
  ~TzdTokenIndexHubDescriptor() override;

  const TzdFulltextHubMembers& HubMembers() const override { return tihdTokenIndexes; }
  int32_t GetTokenIndexCount() const { return tihdTokenIndexes.Count(); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdBaseTokenIndexDescriptor* tihdGetTokenIndex(int32_t aIndex) const;
  const std::u16string& tihdGetTokenIndexName(int32_t aIndex) const;
  int32_t IndexOfTokenIndex(std::u16string_view aName) const { return tihdTokenIndexes.IndexOfName(aName); }

  // --- structure (each starts with CheckReadOnly) ---------------------------
  // Appends a token index of aClass (nil: TzdBitArrayTokenIndexDescriptor)
  // named aName (empty: "Default"): 10068, 10009 as for filters.
  TzdBaseTokenIndexDescriptor* AddTokenIndex(const std::u16string& aName,
                                             const TzdDictionaryItemClassInfo* aClass = nullptr);
  void RemoveTokenIndex(const TzdBaseTokenIndexDescriptor* aTokenIndex);
  void RemoveTokenIndex(int32_t aIndex);
  void RemoveTokenIndex(std::u16string_view aName);
  void Clear();

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdBaseTokenIndexDescriptor* AppendTokenIndex(const std::u16string& aName,
                                                const TzdDictionaryItemClassInfo* aClass);

  TzdFulltextHubMembers tihdTokenIndexes;
};

// ---------------------------------------------------------------------------
// Full-text indexes

// The virtual constructor of the full-text index family: Create(aParent,
// aLocationIndexNumber, aName).
class TzdFulltextIndexDescriptorClassInfo : public TzdDictionaryItemClassInfo {
 public:
  using TzdDictionaryItemClassInfo::TzdDictionaryItemClassInfo;
  virtual TzdFulltextIndexDescriptor* CreateFulltextIndex(TzdPersistent* aParent, int32_t aLocationIndexNumber,
                                                          const std::u16string& aName) const = 0;
};

template <class T, class TInfo = TzdFulltextIndexDescriptorClassInfo>
class TzdFulltextIndexDescriptorClassInfoT : public TzdDictionaryItemClassInfoT<T, TInfo> {
 public:
  TzdFulltextIndexDescriptor* CreateFulltextIndex(TzdPersistent* aParent, int32_t aLocationIndexNumber,
                                                  const std::u16string& aName) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aParent, aLocationIndexNumber, aName);
    }
  }
};

// Whether index aNumber of aIndices can number the records of a full-text
// index: it exists, its duplicates are not idAll, and its key is a composite
// key of exactly one key field of type zdtWord32 or zdtAutoInc. The index
// must also hold every record whose location is not NULL (no key filter, no
// key field that keeps only NULLs): otherwise records left out of it could
// share a location, and the second one's bit would be refused (9729) on
// every insert.
bool zdIsValidLocationIndex(const TzdMainIndicesDescriptor* aIndices, int32_t aNumber);
// The default index when it qualifies, else the qualifying index with the
// lowest number, else -1.
int32_t zdChooseLocationIndex(const TzdMainIndicesDescriptor* aIndices);

class TzdFulltextIndexDescriptor : public TzdBaseFulltextDictionaryItem {
 public:
  template <class T>
  using TClassInfoOf = TzdFulltextIndexDescriptorClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdFulltextIndexDescriptor, TzdBaseFulltextDictionaryItem)
  ZD_FULLTEXT_RAISES(EzdFulltextIndexDescriptorException)
  // The full-text index family.
  static TzdStringList** GetList();

  // aName must be a valid name ("$" names allowed), else 10068; a negative
  // aLocationIndexNumber chooses one (zdChooseLocationIndex); the number
  // must qualify, else 10004 "Invalid location index (%d)". Makes the three
  // hubs and registers for index-change notifications with the table's main
  // indices descriptor.
  TzdFulltextIndexDescriptor(TzdPersistent* aParent, int32_t aLocationIndexNumber, const std::u16string& aName);
  ~TzdFulltextIndexDescriptor() override;

  const std::u16string& GetName() const { return fidName; }
  int32_t GetLocationIndexNumber() const { return fidLocationIndexNumber; }
  // CheckReadOnly; a negative value chooses one; a changed number must
  // qualify (10004).
  void SetLocationIndexNumber(int32_t aValue);
  // The index the number designates; 10004 when it does not qualify.
  TzdIndexDescriptor* GetLocationIndex();

  TzdTokenExtractorHubDescriptor* GetTokenExtractorHub() const { return fidTokenExtractorHub.get(); }
  TzdTokenFilterHubDescriptor* GetTokenFilterHub() const { return fidTokenFilterHub.get(); }
  TzdTokenIndexHubDescriptor* GetTokenIndexHub() const { return fidTokenIndexHub.get(); }
  int32_t GetTokenExtractorCount() const;
  int32_t GetTokenFilterCount() const;
  int32_t GetTokenIndexCount() const;
  // The member at aIndex of the hub; -1 stands for the hub itself.
  TzdBaseTokenExtractorDescriptor* fidGetTokenExtractor(int32_t aIndex) const;
  std::u16string fidGetTokenExtractorName(int32_t aIndex) const;
  TzdBaseTokenFilterDescriptor* fidGetTokenFilter(int32_t aIndex) const;
  std::u16string fidGetTokenFilterName(int32_t aIndex) const;
  TzdBaseTokenIndexDescriptor* fidGetTokenIndex(int32_t aIndex) const;
  std::u16string fidGetTokenIndexName(int32_t aIndex) const;

  // --- structure: CheckReadOnly, then the hub's operation --------------------
  TzdBaseTokenExtractorDescriptor* AddTokenExtractor(const std::u16string& aName,
                                                     const TzdDictionaryItemClassInfo* aClass = nullptr);
  TzdFieldTokenExtractorDescriptor* AddFieldTokenExtractor(int32_t aFieldNumber, const std::u16string& aName = {},
                                                           const TzdDictionaryItemClassInfo* aClass = nullptr);
  TzdTokenExtractorHubDescriptor* AddTokenExtractorHub(const std::u16string& aName,
                                                       const TzdDictionaryItemClassInfo* aClass = nullptr);
  TzdBaseTokenFilterDescriptor* AddTokenFilter(const std::u16string& aName,
                                               const TzdDictionaryItemClassInfo* aClass = nullptr);
  TzdBaseTokenIndexDescriptor* AddTokenIndex(const std::u16string& aName,
                                             const TzdDictionaryItemClassInfo* aClass = nullptr);
  void RemoveTokenExtractor(const TzdBaseTokenExtractorDescriptor* aExtractor);
  void RemoveTokenExtractor(int32_t aIndex);
  void RemoveTokenExtractor(std::u16string_view aName);
  void RemoveTokenFilter(const TzdBaseTokenFilterDescriptor* aFilter);
  void RemoveTokenFilter(int32_t aIndex);
  void RemoveTokenFilter(std::u16string_view aName);
  void RemoveTokenIndex(const TzdBaseTokenIndexDescriptor* aTokenIndex);
  void RemoveTokenIndex(int32_t aIndex);
  void RemoveTokenIndex(std::u16string_view aName);
  void ClearTokenExtractor();
  void ClearTokenFilter();
  void ClearTokenIndex();

  // Follows the location index's moves; refuses (15502) its removal.
  void IndexChangeNotification(bool aBefore, int32_t aOldIndex, int32_t aNewIndex) override;
  // Then the streams of the extractor, filter and token index hubs.
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // The locale, the name (10068), the location index (10004), then the
  // hubs.
  void CheckValid(bool aForBuild) override;
  // The locale, the location index number and the hubs; not the name.
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdMainIndicesDescriptor* MainIndices() const;

  std::u16string fidName;
  int32_t fidLocationIndexNumber = -1;
  TzdItemPtr<TzdTokenExtractorHubDescriptor> fidTokenExtractorHub;
  TzdItemPtr<TzdTokenFilterHubDescriptor> fidTokenFilterHub;
  TzdItemPtr<TzdTokenIndexHubDescriptor> fidTokenIndexHub;
  TzdMainIndicesDescriptor* fidIndices = nullptr;
};

// ---------------------------------------------------------------------------
// The full-text descriptor and its token indices

// The index descriptors that hold the tokens of the table's full-text
// indexes.
class TzdTokenIndicesDescriptor : public TzdBaseIndicesDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdTokenIndicesDescriptor, TzdBaseIndicesDescriptor)

  TzdTokenIndicesDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection);
};

class TzdFulltextDescriptor : public TzdBaseCustomDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdFulltextDescriptor, TzdBaseCustomDescriptor)

  TzdFulltextDescriptor(TzdPersistent* aParent, const std::u16string& aName);
  // Frees the full-text indexes first (their token indexes remove their
  // index descriptors), then the BLOB and token indices descriptors.
  ~TzdFulltextDescriptor() override;

  int32_t GetFulltextIndexCount() const { return static_cast<int32_t>(ftdFulltextIndices.size()); }
  // 9999 "Index out of bounds: %d" outside the list.
  TzdFulltextIndexDescriptor* GetFulltextIndex(int32_t aIndex) const;
  // Letter case ignored; -1 when absent.
  int32_t IndexOfFulltextIndex(std::u16string_view aName) const;
  TzdBaseBlobDescriptor* GetBlobDescriptor() const { return ftdBlobDescriptor.get(); }
  TzdTokenIndicesDescriptor* GetIndicesDescriptor() const { return ftdIndicesDescriptor.get(); }
  // The token indices descriptor, added with the default class when absent.
  TzdTokenIndicesDescriptor* ForceIndicesDescriptor();

  // --- structure (each starts with CheckReadOnly) ---------------------------
  // Appends a full-text index of aClass (nil: TzdFulltextIndexDescriptor)
  // named aName (empty: "Default"; 10009 for a name the table's full-text
  // indexes have, letter case ignored) over the location index given (a
  // negative number chooses one).
  TzdFulltextIndexDescriptor* AddFulltextIndex(const std::u16string& aName,
                                               const TzdFulltextIndexDescriptorClassInfo* aClass = nullptr,
                                               int32_t aLocationIndexNumber = -1);
  // Nothing for an index the descriptor does not hold, a position outside the
  // list or an absent name.
  void RemoveFulltextIndex(const TzdFulltextIndexDescriptor* aIndex);
  void RemoveFulltextIndex(int32_t aIndex);
  void RemoveFulltextIndex(std::u16string_view aName);
  // Replace the descriptor by a new one of the class (nil: TzdHeapBlobDescriptor,
  // TzdTokenIndicesDescriptor) with the header section "Fulltext$Blob" or
  // "Fulltext$Indices"; a class of another family is an invalid cast.
  TzdBaseBlobDescriptor* AddBlobDescriptor(const TzdSectionedItemClassInfo* aBlobClass = nullptr);
  TzdTokenIndicesDescriptor* AddIndicesDescriptor(const TzdSectionedItemClassInfo* aIndicesClass = nullptr);
  void RemoveBlobDescriptor();
  void RemoveIndicesDescriptor();

  // Answers its token indices and BLOB descriptors (possibly nil) before
  // asking above.
  bool FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                   TzdDictionaryItem* aFrom) override;
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // Replaces the full-text indexes and the BLOB and indices descriptors by
  // the stored ones.
  void LoadFromReader(TzdReader& aReader) override;
  // The name, each full-text index, then the BLOB and indices descriptors.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdFulltextIndexDescriptor* AppendFulltextIndex(const std::u16string& aName,
                                                  const TzdFulltextIndexDescriptorClassInfo* aClass,
                                                  int32_t aLocationIndexNumber);
  void FreeFulltextIndices();

  std::vector<TzdItemPtr<TzdFulltextIndexDescriptor>> ftdFulltextIndices;
  TzdItemPtr<TzdBaseBlobDescriptor> ftdBlobDescriptor;
  TzdItemPtr<TzdTokenIndicesDescriptor> ftdIndicesDescriptor;
};

// ---------------------------------------------------------------------------
// Token filter kinds. Every parameter setter starts with CheckReadOnly.

class TzdBaseSeparatorTokenFilterDescriptor : public TzdBaseTokenFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdBaseSeparatorTokenFilterDescriptor, TzdBaseTokenFilterDescriptor)
  ZD_FULLTEXT_RAISES(EzdBaseSeparatorTokenFilterDescriptorException)

  explicit TzdBaseSeparatorTokenFilterDescriptor(TzdPersistent* aParent);

  // The distance a word after a separator gets (1).
  int32_t GetSeparatorDistance() const { return bstfsSeparatorDistance; }
  void SetSeparatorDistance(int32_t aValue);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  int32_t bstfsSeparatorDistance = 1;
};

// Words separated by one character (the space).
class TzdWideCharSeparatorTokenFilterDescriptor : public TzdBaseSeparatorTokenFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdWideCharSeparatorTokenFilterDescriptor, TzdBaseSeparatorTokenFilterDescriptor)
  ZD_FULLTEXT_RAISES(EzdWideCharSeparatorTokenFilterDescriptorException)

  explicit TzdWideCharSeparatorTokenFilterDescriptor(TzdPersistent* aParent);

  char16_t GetSeparatorChar() const { return wcstfsSeparatorChar; }
  void SetSeparatorChar(char16_t aValue);

  // The character's code as an Integer; a stored code outside 0 .. 65535
  // fails with 15498.
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  char16_t wcstfsSeparatorChar = u' ';
};

// The separators, punctuation and spaces of a new category separator.
inline constexpr TzdCharacterCategories kzdDefaultSeparatorCategories{
    ccSeparatorSpace,          ccSeparatorLine,          ccSeparatorParagraph, ccPunctuationOpen,
    ccPunctuationClose,        ccPunctuationInitialQuote, ccPunctuationFinalQuote, ccPunctuationOther,
    ccSegmentSeparator,        ccWhiteSpace,             ccSpaceOther};

// Words separated by characters of the given Unicode categories.
class TzdCategorySeparatorTokenFilterDescriptor : public TzdBaseSeparatorTokenFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdCategorySeparatorTokenFilterDescriptor, TzdBaseSeparatorTokenFilterDescriptor)
  ZD_FULLTEXT_RAISES(EzdCategorySeparatorTokenFilterDescriptorException)

  explicit TzdCategorySeparatorTokenFilterDescriptor(TzdPersistent* aParent);

  const TzdCharacterCategories& GetSeparatorCategories() const { return cstfsSeparatorCategories; }
  void SetSeparatorCategories(const TzdCharacterCategories& aValue);

  // The set as its 7 raw bytes.
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdCharacterCategories cstfsSeparatorCategories = kzdDefaultSeparatorCategories;
};

// Locale string mapping with its flags (kzdLcmap* of zdllWideString.h), under
// the filter's used locale.
class TzdBaseLocaleMappingTokenFilterDescriptor : public TzdBaseTokenFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdBaseLocaleMappingTokenFilterDescriptor, TzdBaseTokenFilterDescriptor)
  ZD_FULLTEXT_RAISES(EzdBaseLocaleMappingTokenFilterDescriptorException)

  explicit TzdBaseLocaleMappingTokenFilterDescriptor(TzdPersistent* aParent);

  virtual uint32_t GetFlags() const { return 0; }

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // The flags must map text to text (zdIsTextMappingFlags): case, kana and
  // width; anything else (sort keys, byte reversal, comparison flags,
  // contradictions) fails with 10004, since the engines could not apply it
  // to a token.
  void CheckValid(bool aForBuild) override;
  // The class, the locale and the flags.
  bool IsEqual(const TzdDictionaryItem* aItem) const override;
};

class TzdLowercaseLocaleMappingTokenFilterDescriptor : public TzdBaseLocaleMappingTokenFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdLowercaseLocaleMappingTokenFilterDescriptor, TzdBaseLocaleMappingTokenFilterDescriptor)
  ZD_FULLTEXT_RAISES(EzdLowercaseLocaleMappingTokenFilterDescriptorException)

  explicit TzdLowercaseLocaleMappingTokenFilterDescriptor(TzdPersistent* aParent);
  uint32_t GetFlags() const override { return kzdLcmapLowerCase; }
};

class TzdUppercaseLocaleMappingTokenFilterDescriptor : public TzdBaseLocaleMappingTokenFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdUppercaseLocaleMappingTokenFilterDescriptor, TzdBaseLocaleMappingTokenFilterDescriptor)
  ZD_FULLTEXT_RAISES(EzdUppercaseLocaleMappingTokenFilterDescriptorException)

  explicit TzdUppercaseLocaleMappingTokenFilterDescriptor(TzdPersistent* aParent);
  uint32_t GetFlags() const override { return kzdLcmapUpperCase; }
};

class TzdCustomLocaleMappingTokenFilterDescriptor : public TzdBaseLocaleMappingTokenFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdCustomLocaleMappingTokenFilterDescriptor, TzdBaseLocaleMappingTokenFilterDescriptor)
  ZD_FULLTEXT_RAISES(EzdCustomLocaleMappingTokenFilterDescriptorException)

  explicit TzdCustomLocaleMappingTokenFilterDescriptor(TzdPersistent* aParent);

  uint32_t GetFlags() const override { return clmtfdFlags; }
  void SetFlags(uint32_t aValue);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;

 private:
  uint32_t clmtfdFlags = 0;
};

// String folding with its flags (kzdMap* of zdllWideStringList.h).
class TzdBaseFoldStringTokenFilterDescriptor : public TzdBaseTokenFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdBaseFoldStringTokenFilterDescriptor, TzdBaseTokenFilterDescriptor)
  ZD_FULLTEXT_RAISES(EzdBaseFoldStringTokenFilterDescriptorException)

  explicit TzdBaseFoldStringTokenFilterDescriptor(TzdPersistent* aParent);

  virtual uint32_t GetFlags() const { return 0; }

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // The flags must be folds the engines apply (zdIsFoldStringFlags):
  // compatibility zone, digits, ligatures, composition or decomposition;
  // anything else fails with 10004.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;
};

class TzdPreComposeFoldStringTokenFilterDescriptor : public TzdBaseFoldStringTokenFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdPreComposeFoldStringTokenFilterDescriptor, TzdBaseFoldStringTokenFilterDescriptor)
  ZD_FULLTEXT_RAISES(EzdPreComposeFoldStringTokenFilterDescriptorException)

  explicit TzdPreComposeFoldStringTokenFilterDescriptor(TzdPersistent* aParent);
  uint32_t GetFlags() const override { return kzdMapPrecomposed; }
};

class TzdDecomposeFoldStringTokenFilterDescriptor : public TzdBaseFoldStringTokenFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdDecomposeFoldStringTokenFilterDescriptor, TzdBaseFoldStringTokenFilterDescriptor)
  ZD_FULLTEXT_RAISES(EzdDecomposeFoldStringTokenFilterDescriptorException)

  explicit TzdDecomposeFoldStringTokenFilterDescriptor(TzdPersistent* aParent);
  uint32_t GetFlags() const override { return kzdMapComposite; }
};

class TzdCustomFoldStringTokenFilterDescriptor : public TzdBaseFoldStringTokenFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdCustomFoldStringTokenFilterDescriptor, TzdBaseFoldStringTokenFilterDescriptor)
  ZD_FULLTEXT_RAISES(EzdCustomFoldStringTokenFilterDescriptorException)

  explicit TzdCustomFoldStringTokenFilterDescriptor(TzdPersistent* aParent);

  uint32_t GetFlags() const override { return cfstfdFlags; }
  void SetFlags(uint32_t aValue);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;

 private:
  uint32_t cfstfdFlags = 0;
};

// How a replace item matches: the whole token, the first occurrence, every
// occurrence. Stored by ordinal.
enum TzdStringReplaceKind : uint8_t { srkWhole, srkOne, srkAll };

struct TzdStringReplaceTokenFilterItem {
  std::u16string srtfiOldPattern;
  std::u16string srtfiNewPattern;
  TzdStringReplaceKind srtfiReplaceKind = srkWhole;
  bool srtfiIgnoreCase = false;

  friend bool operator==(const TzdStringReplaceTokenFilterItem&, const TzdStringReplaceTokenFilterItem&) = default;
};

// Replaces patterns in tokens, item after item. Every item operation starts
// with CheckReadOnly; a position outside the items fails with 9999 "Index
// out of bounds: %d".
class TzdStringReplaceTokenFilterDescriptor : public TzdBaseTokenFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdStringReplaceTokenFilterDescriptor, TzdBaseTokenFilterDescriptor)
  ZD_FULLTEXT_RAISES(EzdStringReplaceTokenFilterDescriptorException)

  explicit TzdStringReplaceTokenFilterDescriptor(TzdPersistent* aParent);

  const std::vector<TzdStringReplaceTokenFilterItem>& GetItems() const { return srtfdItems; }
  int32_t GetItemCount() const { return static_cast<int32_t>(srtfdItems.size()); }
  // Appends an item and answers its position.
  int32_t AddItem(const std::u16string& aOldPattern, const std::u16string& aNewPattern,
                  TzdStringReplaceKind aReplaceKind, bool aIgnoreCase);
  // Exchanges the two items.
  void MoveItem(int32_t aFrom, int32_t aTo);
  // Removes the item and closes the gap.
  void RemoveItem(int32_t aIndex);
  const std::u16string& srtfdGetOldPattern(int32_t aIndex) const;
  void srtfdSetOldPattern(int32_t aIndex, const std::u16string& aValue);
  const std::u16string& srtfdGetNewPattern(int32_t aIndex) const;
  void srtfdSetNewPattern(int32_t aIndex, const std::u16string& aValue);
  TzdStringReplaceKind srtfdGetReplaceKind(int32_t aIndex) const;
  void srtfdSetReplaceKind(int32_t aIndex, TzdStringReplaceKind aValue);
  bool srtfdGetIgnoreCase(int32_t aIndex) const;
  void srtfdSetIgnoreCase(int32_t aIndex, bool aValue);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // A stored kind outside the three, or a count that differs from the items
  // that follow, fails with 15498.
  void LoadFromReader(TzdReader& aReader) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdStringReplaceTokenFilterItem& ItemAt(int32_t aIndex);
  const TzdStringReplaceTokenFilterItem& ItemAt(int32_t aIndex) const;

  std::vector<TzdStringReplaceTokenFilterItem> srtfdItems;
};

// ---------------------------------------------------------------------------
// Token keys: the key descriptors of the indexes that hold tokens. Neither
// holds NULLs. Every parameter setter starts with CheckReadOnly and takes
// the value as given. They offer their settings to the token key engines of
// the storage engine through the two source interfaces.

// What a token key descriptor says of its keys.
struct TzdBitArrayTokenKeySettings {
  int32_t MaxTokenSize = 20;
  bool PerFieldIndex = false;
  bool Reverse = false;
  uint32_t Locale = 0;  // 0: compare by bytes
  uint32_t Flags = 0;   // the platform's string-compare flags
};

struct TzdMainIndexTokenKeySettings {
  int32_t MaxTokenSize = 20;
  bool IncludeLocation = false;
  uint32_t Locale = 0;
  uint32_t Flags = 0;
};

class IzdBitArrayTokenKeySource {
 public:
  virtual TzdBitArrayTokenKeySettings GetBitArrayTokenKeySettings() const = 0;

 protected:
  ~IzdBitArrayTokenKeySource() = default;
};

class IzdMainIndexTokenKeySource {
 public:
  virtual TzdMainIndexTokenKeySettings GetMainIndexTokenKeySettings() const = 0;

 protected:
  ~IzdMainIndexTokenKeySource() = default;
};

class TzdBitArrayTokenKeyDescriptor : public TzdBaseKeyDescriptor, public IzdBitArrayTokenKeySource {
 public:
  ZD_DECLARE_CLASS(TzdBitArrayTokenKeyDescriptor, TzdBaseKeyDescriptor)

  explicit TzdBitArrayTokenKeyDescriptor(TzdPersistent* aParent);

  int32_t GetMaxTokenSize() const { return batkdMaxTokenSize; }
  void SetMaxTokenSize(int32_t aValue);
  bool GetPerFieldIndex() const { return batkdPerFieldIndex; }
  void SetPerFieldIndex(bool aValue);
  bool GetReverse() const { return batkdReverse; }
  void SetReverse(bool aValue);
  uint32_t GetLocale() const { return batkdLocale; }
  void SetLocale(uint32_t aValue);
  uint32_t GetFlags() const { return batkdFlags; }
  void SetFlags(uint32_t aValue);

  // 2 × MaxTokenSize + 6 with PerFieldIndex, else + 4 (a negative size
  // counts as 0, and the length stays within 32 bits).
  int32_t GetKeyLen() const override;
  bool CanContainNulls() const override { return false; }
  TzdBitArrayTokenKeySettings GetBitArrayTokenKeySettings() const override {
    return {batkdMaxTokenSize, batkdPerFieldIndex, batkdReverse, batkdLocale, batkdFlags};
  }

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // The class and every parameter.
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  int32_t batkdMaxTokenSize = 20;
  bool batkdPerFieldIndex = false;
  bool batkdReverse = false;
  uint32_t batkdLocale = 0;
  uint32_t batkdFlags = 0;
};

class TzdMainIndexTokenKeyDescriptor : public TzdBaseKeyDescriptor, public IzdMainIndexTokenKeySource {
 public:
  ZD_DECLARE_CLASS(TzdMainIndexTokenKeyDescriptor, TzdBaseKeyDescriptor)

  explicit TzdMainIndexTokenKeyDescriptor(TzdPersistent* aParent);

  int32_t GetMaxTokenSize() const { return mitkdMaxTokenSize; }
  void SetMaxTokenSize(int32_t aValue);
  bool GetIncludeLocation() const { return mitkdIncludeLocation; }
  void SetIncludeLocation(bool aValue);
  uint32_t GetLocale() const { return mitkdLocale; }
  void SetLocale(uint32_t aValue);
  uint32_t GetFlags() const { return mitkdFlags; }
  void SetFlags(uint32_t aValue);

  // 2 × MaxTokenSize + 6 with IncludeLocation, else + 2.
  int32_t GetKeyLen() const override;
  bool CanContainNulls() const override { return false; }
  TzdMainIndexTokenKeySettings GetMainIndexTokenKeySettings() const override {
    return {mitkdMaxTokenSize, mitkdIncludeLocation, mitkdLocale, mitkdFlags};
  }

  // Version 2 (with IncludeLocation) is refused for peers below 20700
  // (12039) before anything is written; without it, version 1.
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // Versions 1 and 2; version 1 has no IncludeLocation (false).
  void LoadFromReader(TzdReader& aReader) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  int32_t mitkdMaxTokenSize = 20;
  bool mitkdIncludeLocation = false;
  uint32_t mitkdLocale = 0;
  uint32_t mitkdFlags = 0;
};

// ---------------------------------------------------------------------------
// Bit-array storage handlers: where a bit-array token index keeps its
// bitmaps. No parameters, not stored: the token index's check makes one.

class TzdBaseBitArrayStorageHandlerDescriptor : public TzdBaseFulltextIndexDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdBaseBitArrayStorageHandlerDescriptor, TzdBaseFulltextIndexDictionaryItem)
  ZD_FULLTEXT_RAISES(EzdBaseBitArrayStorageHandlerDescriptorException)
  // The storage handler family.
  static TzdStringList** GetList();

  explicit TzdBaseBitArrayStorageHandlerDescriptor(TzdPersistent* aParent);
};

// Keeps the bitmaps in the full-text descriptor's BLOB storage.
class TzdSimpleBitArrayStorageHandlerDescriptor : public TzdBaseBitArrayStorageHandlerDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdSimpleBitArrayStorageHandlerDescriptor, TzdBaseBitArrayStorageHandlerDescriptor)
  ZD_FULLTEXT_RAISES(EzdSimpleBitArrayStorageHandlerDescriptorException)

  explicit TzdSimpleBitArrayStorageHandlerDescriptor(TzdPersistent* aParent);

  // Adds the default BLOB descriptor to the full-text descriptor above when
  // it has none.
  void CheckValid(bool aForBuild) override;
};

// ---------------------------------------------------------------------------
// Token index kinds

// Tokens in index descriptors of its own in the full-text descriptor's
// token indices descriptor (named "<full-text index>$<token index>", the
// reverse index with "$Reverse" added), each key pointing to a bitmap of
// the locations holding the token. Destroying it removes both indexes.
class TzdBitArrayTokenIndexDescriptor : public TzdBaseTokenIndexDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdBitArrayTokenIndexDescriptor, TzdBaseTokenIndexDescriptor)
  ZD_FULLTEXT_RAISES(EzdBitArrayTokenIndexDescriptorException)

  explicit TzdBitArrayTokenIndexDescriptor(TzdPersistent* aParent);
  ~TzdBitArrayTokenIndexDescriptor() override;

  TzdBaseBitArrayStorageHandlerDescriptor* GetBitArrayStorageHandler() const {
    return batidBitArrayStorageHandler.get();
  }
  int32_t GetMaxTokenSize() const { return batidMaxTokenSize; }
  // CheckReadOnly; the value is kept within 1 .. 1024.
  void SetMaxTokenSize(int32_t aValue);
  bool GetPerFieldIndex() const { return batidPerFieldIndex; }
  void SetPerFieldIndex(bool aValue);
  bool GetPerLocationIndex() const { return batidPerLocationIndex; }
  void SetPerLocationIndex(bool aValue);
  bool GetSegmentIndex() const { return batidSegmentIndex; }
  void SetSegmentIndex(bool aValue);

  // The names of the two index descriptors (empty outside a full-text
  // index).
  std::u16string GetIndexName() const;
  std::u16string GetReverseIndexName() const;
  // The index descriptor of that name in the related token indices
  // descriptor, or nil.
  TzdIndexDescriptor* GetIndexDescriptor();
  TzdIndexDescriptor* GetReverseIndexDescriptor();

  // CheckReadOnly; replaces an index of that name in the full-text
  // descriptor's token indices descriptor (made when absent) by one in file
  // aFileNumber with a key of aKeyClass (nil: TzdBitArrayTokenKeyDescriptor;
  // another key class fails with 10004) and an index of aIndexClass (nil:
  // the indices descriptor's default), whose key takes the token index's
  // PerFieldIndex and MaxTokenSize and the locale and flags of its used
  // locale descriptor; the reverse index's key also has Reverse. When the
  // key cannot be set up the index is removed again.
  TzdIndexDescriptor* AddIndex(int32_t aFileNumber, const TzdDictionaryItemClassInfo* aKeyClass = nullptr,
                               const TzdIndexDescriptorClassInfo* aIndexClass = nullptr);
  TzdIndexDescriptor* AddReverseIndex(int32_t aFileNumber, const TzdDictionaryItemClassInfo* aKeyClass = nullptr,
                                      const TzdIndexDescriptorClassInfo* aIndexClass = nullptr);
  // CheckReadOnly; nothing when there is no such index.
  void RemoveIndex();
  void RemoveReverseIndex();
  // CheckReadOnly; replaces the handler by one of aHandlerClass (nil:
  // TzdSimpleBitArrayStorageHandlerDescriptor).
  TzdBaseBitArrayStorageHandlerDescriptor* AddBitArrayStorageHandler(
      const TzdDictionaryItemClassInfo* aHandlerClass = nullptr);
  void RemoveBitArrayStorageHandler();

  // The storage handler is not written.
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // A stored token size outside 1 .. 1024 is brought within.
  void LoadFromReader(TzdReader& aReader) override;
  // The filter hub; the keys of the two indexes must be bit-array token keys
  // (10004) and take the token index's parameters, locale and flags; with
  // an index and no handler the default handler is added; then the
  // handler's check.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdIndexDescriptor* AddTokenIndexDescriptor(bool aReverse, int32_t aFileNumber,
                                              const TzdDictionaryItemClassInfo* aKeyClass,
                                              const TzdIndexDescriptorClassInfo* aIndexClass);
  void RemoveTokenIndexDescriptor(const std::u16string& aName);
  void UsedLocaleAndFlags(uint32_t& aLocale, uint32_t& aFlags) const;

  TzdItemPtr<TzdBaseBitArrayStorageHandlerDescriptor> batidBitArrayStorageHandler;
  int32_t batidMaxTokenSize = 20;
  bool batidPerFieldIndex = false;
  bool batidPerLocationIndex = true;
  bool batidSegmentIndex = false;
};

// Tokens as keys of an index of the table's main indices, whose key is a
// TzdMainIndexTokenKeyDescriptor. The index number follows the main
// indices; the removal of the index is refused (15502).
class TzdMainIndexTokenIndexDescriptor : public TzdBaseTokenIndexDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdMainIndexTokenIndexDescriptor, TzdBaseTokenIndexDescriptor)
  ZD_FULLTEXT_RAISES(EzdMainIndexTokenIndexDescriptorException)

  // Registers for index-change notifications with the table's main indices
  // descriptor.
  explicit TzdMainIndexTokenIndexDescriptor(TzdPersistent* aParent);
  ~TzdMainIndexTokenIndexDescriptor() override;

  int32_t GetMainIndexNumber() const { return mitidMainIndexNumber; }
  // CheckReadOnly; a number of 0 or more must name an index of the main
  // indices (9997 "Index does not exist.") with a main-index token key
  // (10004).
  void SetMainIndexNumber(int32_t aValue);
  // The same check, then that index (nil for a negative number).
  TzdIndexDescriptor* GetMainIndex();
  bool GetIgnoreCase() const { return mitidIgnoreCase; }
  void SetIgnoreCase(bool aValue);

  void IndexChangeNotification(bool aBefore, int32_t aOldIndex, int32_t aNewIndex) override;
  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // The filter hub, the main index; its key takes the used locale and its
  // flags (with 1 added for IgnoreCase).
  void CheckValid(bool aForBuild) override;
  // MainIndexNumber too (not IgnoreCase).
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  TzdIndexDescriptor* CheckMainIndex(int32_t aValue) const;

  int32_t mitidMainIndexNumber = -1;
  bool mitidIgnoreCase = true;
  TzdMainIndicesDescriptor* mitidIndices = nullptr;
};

// ---------------------------------------------------------------------------
// Unit

// Start-up registers the classes of the unit in their families; shut-down
// unregisters them (freeing the families' registries).
void zdsdDataDictionaryFulltextStartup();
void zdsdDataDictionaryFulltextShutdown();
extern const TzdUnit zdsdDataDictionaryFulltextUnit;
