// Storage descriptors: which storage sub-engine keeps each kind of table
// content and where. Record, BLOB and auto-increment descriptors name their
// engine (by the name it is registered under), the table file that holds
// the content and the header section in which the engine keeps its state;
// the stream descriptor names the engine of the table's named streams; heap,
// block-heap and record-compression descriptors sit below record and BLOB
// storage.
//
// Record, BLOB and auto-increment descriptors register with the files
// descriptor above for file-change notifications: their file number follows
// insertions and moves, and they refuse the removal of their file (15502).
//
// Engine names stored here are data: "gg8gNhmgvof" is every kind's default
// engine, "Static" and "Variable" the record engines, "Smart" and "Null" the
// record compressions, "zd1xSimple" the simple BLOB engine.
#pragma once

#include <cstdint>
#include <string>
#include <type_traits>

#include "engine/dictionary/zdsdDataDictionary_Files.h"
#include "engine/dictionary/zdsdDataDictionary_Items.h"
#include "engine/dictionary/zdsdDataDictionary_Positions.h"

ZD_DECLARE_EXCEPTION(EzdBaseBlockHeapDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdBaseHeapDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdBaseRecordDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdHeapRecordDescriptorException, EzdBaseRecordDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBaseRecordCompressionDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdBaseBlobDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdHeapBlobDescriptorException, EzdBaseBlobDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBaseAutoIncDescriptorException, EzdDictionaryItemException);
ZD_DECLARE_EXCEPTION(EzdAdvAutoIncDescriptorException, EzdBaseAutoIncDescriptorException);
ZD_DECLARE_EXCEPTION(EzdBaseStreamDescriptorException, EzdDictionaryItemException);

// The default engine name of every storage kind.
inline constexpr char16_t kzdDefaultEngineName[] = u"gg8gNhmgvof";

// The virtual constructor of the families whose items are made with their
// parent and the name of the header section their engine keeps its state in
// (record, BLOB, auto-increment, stream and indices descriptors). Header
// section names are 8-bit text.
class TzdSectionedItemClassInfo : public TzdDictionaryItemClassInfo {
 public:
  using TzdDictionaryItemClassInfo::TzdDictionaryItemClassInfo;
  virtual TzdDictionaryItem* CreateSectioned(TzdPersistent* aParent, const std::string& aHeaderSection) const = 0;
};

template <class T, class TInfo = TzdSectionedItemClassInfo>
class TzdSectionedItemClassInfoT : public TzdDictionaryItemClassInfoT<T, TInfo> {
 public:
  TzdDictionaryItem* CreateSectioned(TzdPersistent* aParent, const std::string& aHeaderSection) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aParent, aHeaderSection);
    }
  }
};

// Makes an item of aClass below aParent with the header section; a class
// outside aFamily is an invalid cast.
template <class T>
T* zdCreateSectioned(const TzdSectionedItemClassInfo& aClass, TzdPersistent* aParent,
                     const std::string& aHeaderSection) {
  if (!aClass.InheritsFrom(&T::ClassInfo())) zdRaiseInvalidCast();
  return static_cast<T*>(aClass.CreateSectioned(aParent, aHeaderSection));
}

// ---------------------------------------------------------------------------
// Heaps

class TzdBaseBlockHeapDescriptor : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdBaseBlockHeapDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  explicit TzdBaseBlockHeapDescriptor(TzdPersistent* aParent);

  const std::u16string& GetBlockHeapEngine() const { return bbhdBlockHeapEngine; }
  void SetBlockHeapEngine(const std::u16string& aValue);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  std::u16string bbhdBlockHeapEngine = kzdDefaultEngineName;
};

class TzdBaseHeapDescriptor : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdBaseHeapDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  explicit TzdBaseHeapDescriptor(TzdPersistent* aParent);
  ~TzdBaseHeapDescriptor() override;

  const std::u16string& GetHeapEngine() const { return bhdHeapEngine; }
  void SetHeapEngine(const std::u16string& aValue);
  TzdBaseBlockHeapDescriptor* GetBlockHeapDescriptor() const { return bhdBlockHeapDescriptor.get(); }
  // Replaces the block-heap descriptor by one of aBlockHeapClass (nil:
  // TzdBaseBlockHeapDescriptor).
  TzdBaseBlockHeapDescriptor* AddBlockHeapDescriptor(const TzdDictionaryItemClassInfo* aBlockHeapClass = nullptr);
  void RemoveBlockHeapDescriptor();

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // Adds the default block-heap descriptor when there is none (15500 on a
  // read-only dictionary), then checks it.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  std::u16string bhdHeapEngine = kzdDefaultEngineName;
  TzdItemPtr<TzdBaseBlockHeapDescriptor> bhdBlockHeapDescriptor;
};

class TzdBaseRecordCompressionDescriptor : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdBaseRecordCompressionDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  // Engine "Smart".
  explicit TzdBaseRecordCompressionDescriptor(TzdPersistent* aParent);

  const std::u16string& GetRecordCompressionEngine() const { return brcdRecordCompressionEngine; }
  void SetRecordCompressionEngine(const std::u16string& aValue);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  std::u16string brcdRecordCompressionEngine = u"Smart";
};

// ---------------------------------------------------------------------------
// Storage in a table file: a file number, an engine and a header section.
// The three kinds share their behaviour; each is a family of its own with
// its own exception and refusal message.

// The part record, BLOB and auto-increment descriptors share. TE: the
// exception of the kind.
class TzdFileStorageDescriptor : public TzdDictionaryItem {
 public:
  template <class T>
  using TClassInfoOf = TzdSectionedItemClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdFileStorageDescriptor, TzdDictionaryItem)

  // File 0, engine "gg8gNhmgvof"; registers for file-change notifications
  // with the files descriptor above.
  TzdFileStorageDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection);
  ~TzdFileStorageDescriptor() override;

  int32_t GetFileNumber() const { return fsdFileNumber; }
  // CheckReadOnly; with a files descriptor above, a number outside its files
  // fails with 9999 "Invalid file number: %d".
  void SetFileNumber(int32_t aValue);
  const std::string& GetHeaderSection() const { return fsdHeaderSection; }

  // Follows the file's moves; refuses (15502) the removal of the file.
  void FileChangeNotification(bool aBefore, int32_t aOld, int32_t aNew) override;
  // With a files descriptor above, the file number must name one of its
  // files (9999).
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 protected:
  const std::u16string& GetEngine() const { return fsdEngine; }
  void SetEngine(const std::u16string& aValue);
  // The body's engine and file number, with the body version.
  void SaveEngine(TzdWriter& aWriter, int32_t aVersion) const;
  void LoadEngine(TzdReader& aReader, int32_t aVersion);
  // Raise the kind's own exception.
  [[noreturn]] virtual void Raise(int32_t aCode) const = 0;
  [[noreturn]] virtual void Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const = 0;
  // "record engine", "blob engine", "autoinc engine".
  virtual const char16_t* EngineKindText() const = 0;

 private:
  int32_t fsdFileNumber = 0;
  std::u16string fsdEngine = kzdDefaultEngineName;
  std::string fsdHeaderSection;
  TzdPositionRegistration<TzdFilesDescriptor, &TzdFilesDescriptor::AddFileChangeNotify,
                          &TzdFilesDescriptor::RemoveFileChangeNotify>
      fsdFiles;
};

class TzdBaseRecordDescriptor : public TzdFileStorageDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdBaseRecordDescriptor, TzdFileStorageDescriptor)
  static TzdStringList** GetList();

  TzdBaseRecordDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection);

  const std::u16string& GetRecordEngine() const { return GetEngine(); }
  void SetRecordEngine(const std::u16string& aValue) { SetEngine(aValue); }

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;

 protected:
  [[noreturn]] void Raise(int32_t aCode) const override;
  [[noreturn]] void Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const override;
  const char16_t* EngineKindText() const override { return u"a record engine"; }
};

// Records kept in heap segments, optionally compressed.
class TzdHeapRecordDescriptor : public TzdBaseRecordDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdHeapRecordDescriptor, TzdBaseRecordDescriptor)

  TzdHeapRecordDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection);
  ~TzdHeapRecordDescriptor() override;

  TzdBaseHeapDescriptor* GetHeapDescriptor() const { return hrdHeapDescriptor.get(); }
  TzdBaseRecordCompressionDescriptor* GetRecordCompressionDescriptor() const {
    return hrdRecordCompressionDescriptor.get();
  }
  // nil: TzdBaseHeapDescriptor.
  TzdBaseHeapDescriptor* AddHeapDescriptor(const TzdDictionaryItemClassInfo* aHeapClass = nullptr);
  void RemoveHeapDescriptor();
  // nil: TzdBaseRecordCompressionDescriptor.
  TzdBaseRecordCompressionDescriptor* AddRecordCompressionDescriptor(
      const TzdDictionaryItemClassInfo* aRecordCompressionClass = nullptr);
  void RemoveRecordCompressionDescriptor();

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  // The record check; a missing heap descriptor is added; then the heap's
  // and a present compression's checks.
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 protected:
  [[noreturn]] void Raise(int32_t aCode) const override;
  [[noreturn]] void Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const override;

 private:
  TzdItemPtr<TzdBaseHeapDescriptor> hrdHeapDescriptor;
  TzdItemPtr<TzdBaseRecordCompressionDescriptor> hrdRecordCompressionDescriptor;
};

class TzdBaseBlobDescriptor : public TzdFileStorageDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdBaseBlobDescriptor, TzdFileStorageDescriptor)
  static TzdStringList** GetList();

  TzdBaseBlobDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection);

  const std::u16string& GetBlobEngine() const { return GetEngine(); }
  void SetBlobEngine(const std::u16string& aValue) { SetEngine(aValue); }

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;

 protected:
  [[noreturn]] void Raise(int32_t aCode) const override;
  [[noreturn]] void Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const override;
  const char16_t* EngineKindText() const override { return u"a blob engine"; }
};

class TzdHeapBlobDescriptor : public TzdBaseBlobDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdHeapBlobDescriptor, TzdBaseBlobDescriptor)

  TzdHeapBlobDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection);
  ~TzdHeapBlobDescriptor() override;

  TzdBaseHeapDescriptor* GetHeapDescriptor() const { return hbdHeapDescriptor.get(); }
  TzdBaseHeapDescriptor* AddHeapDescriptor(const TzdDictionaryItemClassInfo* aHeapClass = nullptr);
  void RemoveHeapDescriptor();

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  void CheckValid(bool aForBuild) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 protected:
  [[noreturn]] void Raise(int32_t aCode) const override;
  [[noreturn]] void Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const override;

 private:
  TzdItemPtr<TzdBaseHeapDescriptor> hbdHeapDescriptor;
};

class TzdBaseAutoIncDescriptor : public TzdFileStorageDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdBaseAutoIncDescriptor, TzdFileStorageDescriptor)
  static TzdStringList** GetList();

  TzdBaseAutoIncDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection);

  const std::u16string& GetAutoIncEngine() const { return GetEngine(); }
  void SetAutoIncEngine(const std::u16string& aValue) { SetEngine(aValue); }

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;

 protected:
  [[noreturn]] void Raise(int32_t aCode) const override;
  [[noreturn]] void Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const override;
  const char16_t* EngineKindText() const override { return u"an autoinc engine"; }
};

// 1 .. 2^32 - 1.
using TzdAutoIncStepRange = uint32_t;

// Auto-increment values from an initial value onward in steps.
class TzdAdvAutoIncDescriptor : public TzdBaseAutoIncDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdAdvAutoIncDescriptor, TzdBaseAutoIncDescriptor)

  // Initial value 1, step 1.
  TzdAdvAutoIncDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection);

  TzdAutoIncStepRange GetInitialValue() const { return aaidInitialValue; }
  // CheckReadOnly; 0 lies outside the range (EzdRangeError).
  void SetInitialValue(TzdAutoIncStepRange aValue);
  TzdAutoIncStepRange GetStep() const { return aaidStep; }
  void SetStep(TzdAutoIncStepRange aValue);

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  // A stored 0 (or a version-1 sum past 2^32 - 1) fails with 15498.
  void LoadFromReader(TzdReader& aReader) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 protected:
  [[noreturn]] void Raise(int32_t aCode) const override;
  [[noreturn]] void Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const override;

 private:
  TzdAutoIncStepRange aaidInitialValue = 1;
  TzdAutoIncStepRange aaidStep = 1;
};

// ---------------------------------------------------------------------------
// Streams

class TzdBaseStreamDescriptor : public TzdDictionaryItem {
 public:
  template <class T>
  using TClassInfoOf = TzdSectionedItemClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseStreamDescriptor, TzdDictionaryItem)
  static TzdStringList** GetList();

  TzdBaseStreamDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection);

  const std::u16string& GetStreamEngine() const { return bsdStreamEngine; }
  void SetStreamEngine(const std::u16string& aValue);
  const std::string& GetHeaderSection() const { return bsdHeaderSection; }

  void SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void LoadFromReader(TzdReader& aReader) override;
  bool IsEqual(const TzdDictionaryItem* aItem) const override;

 private:
  std::u16string bsdStreamEngine = kzdDefaultEngineName;
  std::string bsdHeaderSection;
};
