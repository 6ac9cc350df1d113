/*
 * Keeps the storage settings of a table definition as a tree of descriptors: file-bound ones for
 * records, BLOBs and auto-increment values, with heap, block-heap and compression descriptors as
 * owned children below them, and a separate one for streams. Each class level writes its own
 * version number and fields after those of its base, and loading reads them back in exactly that
 * order. Children travel as a present-flag, class name and body, so a loaded tree gets the same
 * registered classes again. CheckValid fills in missing heap levels with defaults before checking
 * them. The file-bound descriptors also listen to the files descriptor, so that their file number
 * keeps naming the same file.
 */
#include "engine/dictionary/zdsdDataDictionary_Storage.h"

#include <climits>

#include "engine/base/zdllUtils.h"

namespace {

// Peers below this version receive the oldest bodies.
constexpr int32_t kPeerWithNewBodies = 20000;

// Engine names match without regard to case, so "Smart" and "SMART" make two descriptors equal
// although the stored spelling differs.
bool SameEngine(std::u16string_view a, std::u16string_view b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

// Both absent, or both present and equal.
bool SameChild(const TzdDictionaryItem* a, const TzdDictionaryItem* b) {
  // With at least one side nil, comparing the pointers gives true only when both are nil; past
  // this line both can be dereferenced.
  if (a == nullptr || b == nullptr) return a == b;
  return a->IsEqual(b);
}

// A new item of aClass (nil: T) below aParent; a class that is not a T is an
// invalid cast.
template <class T>
TzdItemPtr<T> NewChild(const TzdDictionaryItemClassInfo* aClass, TzdPersistent* aParent) {
  // The class check runs before anything is made, which is what makes the static_cast below valid:
  // CreateItem returns the general item type, and only the family check shows that it is a T.
  const TzdDictionaryItemClassInfo& itemClass = aClass != nullptr ? *aClass : T::ClassInfo();
  if (!itemClass.InheritsFrom(&T::ClassInfo())) zdRaiseInvalidCast();
  return TzdItemPtr<T>(static_cast<T*>(itemClass.CreateItem(aParent)));
}

// A child written as present-flag, class name and body.
void SaveChild(TzdWriter& aWriter, const TzdDictionaryItem* aChild, int32_t aClientVersion) {
  // The flag is written for a nil child too, because LoadChild reads it first to decide whether a
  // class name and a body follow.
  aWriter.WriteBoolean(aChild != nullptr);
  if (aChild != nullptr) {
    // The class name must precede the body: the reader needs it to make the right class before
    // that class can read its own fields. SaveToWriter is virtual, so a derived child writes its
    // full body.
    aWriter.WriteString(aChild->ClassName());
    aChild->SaveToWriter(aWriter, aClientVersion);
  }
}

// Reads what SaveChild wrote into aChild: the class must be registered in
// T's family (15499 naming aFamilyIdent). Absent: aChild becomes a default T
// when aDefaultWhenAbsent, else nil.
template <class T, class E>
void LoadChild(TzdReader& aReader, TzdItemPtr<T>& aChild, TzdDictionaryItem* aParent, const char16_t* aFamilyIdent,
               bool aDefaultWhenAbsent) {
  // An absent child has nothing after its flag, so the reader already stands at the next field
  // when this branch returns. Any child held before is dropped in either case.
  if (!aReader.ReadBoolean()) {
    aChild.reset();
    if (aDefaultWhenAbsent) aChild = NewChild<T>(nullptr, aParent);
    return;
  }
  const std::u16string className = aReader.ReadString();
  // The lookup result must also carry item class information; a name that is not found and a class
  // of another sort both end up as nullptr and take the same 15499 path.
  const auto* childClass = dynamic_cast<const TzdDictionaryItemClassInfo*>(T::ClassInfo().FindDescriptorClass(className));
  // Thrown before aChild is touched, so an unknown class name leaves the previous child in place.
  // The child's body is still unread at this point, so the reader cannot simply carry on with the
  // next field.
  if (childClass == nullptr) throw E(15499, u"%s class is not supported: %s", {aFamilyIdent, className});
  aChild.reset();
  aChild = NewChild<T>(childClass, aParent);
  // The child is already attached when its body is read. If the body fails to load, aChild holds
  // the new, partly loaded item and not the previous one.
  aChild->LoadFromReader(aReader);
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdBaseBlockHeapDescriptor

TzdStringList** TzdBaseBlockHeapDescriptor::GetList() {
  // One slot per family, starting out empty. The caller gets the address of the pointer and not
  // the list, so it can put a list there itself. A null static needs no run-time initialisation,
  // so the slot can be used even while other static objects are still being set up.
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseBlockHeapDescriptor::TzdBaseBlockHeapDescriptor(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {}

void TzdBaseBlockHeapDescriptor::SetBlockHeapEngine(const std::u16string& aValue) {
  CheckReadOnly();
  bbhdBlockHeapEngine = aValue;
}

void TzdBaseBlockHeapDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  // The body version is 1 for every peer, whatever aClientVersion says; LoadFromReader accepts no
  // other value.
  aWriter.WriteInteger(1);
  aWriter.WriteString(bbhdBlockHeapEngine);
}

void TzdBaseBlockHeapDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  // The version is checked before the name is read, so a body of another layout fails with 15498
  // and leaves the engine name unchanged.
  if (aReader.ReadInteger() != 1) throw EzdBaseBlockHeapDescriptorException(15498);
  bbhdBlockHeapEngine = aReader.ReadString();
}

bool TzdBaseBlockHeapDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseBlockHeapDescriptor*>(aItem);
  // An item of another family gives nullptr from the cast and counts as unequal, not as an error.
  return other != nullptr && SameEngine(bbhdBlockHeapEngine, other->bbhdBlockHeapEngine);
}

// ---------------------------------------------------------------------------
// TzdBaseHeapDescriptor

TzdStringList** TzdBaseHeapDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseHeapDescriptor::TzdBaseHeapDescriptor(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {}

TzdBaseHeapDescriptor::~TzdBaseHeapDescriptor() = default;

void TzdBaseHeapDescriptor::SetHeapEngine(const std::u16string& aValue) {
  CheckReadOnly();
  bhdHeapEngine = aValue;
}

TzdBaseBlockHeapDescriptor* TzdBaseHeapDescriptor::AddBlockHeapDescriptor(
    const TzdDictionaryItemClassInfo* aBlockHeapClass) {
  CheckReadOnly();
  // The new child is made before the old one is released: if the class is refused as an invalid
  // cast, the existing block heap stays. The returned pointer remains owned by this descriptor and
  // must not be kept past the next Add, Remove or load.
  auto blockHeap = NewChild<TzdBaseBlockHeapDescriptor>(aBlockHeapClass, this);
  bhdBlockHeapDescriptor = std::move(blockHeap);
  return bhdBlockHeapDescriptor.get();
}

void TzdBaseHeapDescriptor::RemoveBlockHeapDescriptor() {
  CheckReadOnly();
  bhdBlockHeapDescriptor.reset();
}

void TzdBaseHeapDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  // Versions 1 and 2 have the same layout; the number only tells the reader what an absent block
  // heap means. A peer at 19999 gets 1, one at 20000 gets 2.
  aWriter.WriteInteger(aClientVersion < kPeerWithNewBodies ? 1 : 2);
  aWriter.WriteString(bhdHeapEngine);
  SaveChild(aWriter, bhdBlockHeapDescriptor.get(), aClientVersion);
}

void TzdBaseHeapDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) throw EzdBaseHeapDescriptorException(15498);
  bhdHeapEngine = aReader.ReadString();
  // In a version 1 body an absent block heap is replaced by a default one, while in version 2 it
  // stays nil until CheckValid or a caller adds one.
  LoadChild<TzdBaseBlockHeapDescriptor, EzdBaseHeapDescriptorException>(aReader, bhdBlockHeapDescriptor, this,
                                                                         u"BlockHeapDescriptor", version == 1);
}

void TzdBaseHeapDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  // Checking can therefore change the tree: after a successful call the block heap is present, and
  // the next line can dereference it.
  if (!bhdBlockHeapDescriptor) AddBlockHeapDescriptor(nullptr);
  bhdBlockHeapDescriptor->CheckValid(aForBuild);
}

bool TzdBaseHeapDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseHeapDescriptor*>(aItem);
  // A heap without a block heap differs from one with a default block heap, so the same definition
  // can compare unequal before and after CheckValid has filled it in.
  return other != nullptr && SameEngine(bhdHeapEngine, other->bhdHeapEngine) &&
         SameChild(bhdBlockHeapDescriptor.get(), other->bhdBlockHeapDescriptor.get());
}

// ---------------------------------------------------------------------------
// TzdBaseRecordCompressionDescriptor

TzdStringList** TzdBaseRecordCompressionDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseRecordCompressionDescriptor::TzdBaseRecordCompressionDescriptor(TzdPersistent* aParent)
    : TzdDictionaryItem(aParent) {}

void TzdBaseRecordCompressionDescriptor::SetRecordCompressionEngine(const std::u16string& aValue) {
  CheckReadOnly();
  brcdRecordCompressionEngine = aValue;
}

void TzdBaseRecordCompressionDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  aWriter.WriteString(brcdRecordCompressionEngine);
}

void TzdBaseRecordCompressionDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdBaseRecordCompressionDescriptorException(15498);
  brcdRecordCompressionEngine = aReader.ReadString();
}

bool TzdBaseRecordCompressionDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseRecordCompressionDescriptor*>(aItem);
  return other != nullptr && SameEngine(brcdRecordCompressionEngine, other->brcdRecordCompressionEngine);
}

// ---------------------------------------------------------------------------
// TzdFileStorageDescriptor

TzdFileStorageDescriptor::TzdFileStorageDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection)
    : TzdDictionaryItem(aParent), fsdHeaderSection(aHeaderSection) {
  // Registration happens while only this base part exists. Raise and EngineKindText are still pure
  // virtual here, so nothing called from this constructor may lead to them.
  fsdFiles.Register(this);
}

// Unregistering belongs in the destructor body, where the members and the base part that finds the
// related list are still alive. Skipping it would leave the files descriptor with a pointer to a
// destroyed item.
TzdFileStorageDescriptor::~TzdFileStorageDescriptor() { fsdFiles.Unregister(this); }

void TzdFileStorageDescriptor::SetFileNumber(int32_t aValue) {
  CheckReadOnly();
  // Without a files descriptor above there is no count to check against, and the number is taken
  // as given; CheckValid tests it again once the item sits below one. With 3 files, 0 to 2 pass
  // and 3 fails with 9999.
  if (auto* files = FindRelatedDescriptor<TzdFilesDescriptor>()) {
    if (aValue < 0 || aValue >= files->GetFileCount()) Raise(9999, u"Invalid file number: %d", {aValue});
  }
  fsdFileNumber = aValue;
}

void TzdFileStorageDescriptor::SetEngine(const std::u16string& aValue) {
  CheckReadOnly();
  fsdEngine = aValue;
}

void TzdFileStorageDescriptor::FileChangeNotification(bool aBefore, int32_t aOld, int32_t aNew) {
  // The notification comes in two phases. The one before the change may still veto it by raising;
  // only the one after it adjusts the number, so a vetoed change leaves this item untouched.
  if (aBefore) {
    // A negative aNew marks a removal. For an item on file 2, a call with aOld 2 and aNew -1
    // raises 15502, while removing file 1 or moving file 2 passes this phase.
    if (aOld == fsdFileNumber && aNew < 0) {
      Raise(15502, u"Cannot remove file %d because it is still referenced by %s", {aOld, EngineKindText()});
    }
    return;
  }
  // A number that names no file follows nothing.
  if (fsdFileNumber >= 0 && fsdFileNumber < INT32_MAX) fsdFileNumber = zdRenumberedPosition(fsdFileNumber, aOld, aNew);
}

void TzdFileStorageDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  if (auto* files = FindRelatedDescriptor<TzdFilesDescriptor>()) {
    // Repeats the range test of SetFileNumber because loading assigns the number directly, without
    // checking it.
    if (fsdFileNumber < 0 || fsdFileNumber >= files->GetFileCount()) {
      Raise(9999, u"Invalid file number: %d", {fsdFileNumber});
    }
  }
}

bool TzdFileStorageDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdFileStorageDescriptor*>(aItem);
  // The header section is left out of the comparison, just as it is left out of the stored body:
  // it is given by whoever makes the item.
  return other != nullptr && fsdFileNumber == other->fsdFileNumber && SameEngine(fsdEngine, other->fsdEngine);
}

void TzdFileStorageDescriptor::SaveEngine(TzdWriter& aWriter, int32_t aVersion) const {
  aWriter.WriteString(fsdEngine);
  // Version 1 bodies have no place for the file number, so a peer that gets one is not told about
  // a number other than the default.
  if (aVersion >= 2) aWriter.WriteInteger(fsdFileNumber);
}

void TzdFileStorageDescriptor::LoadEngine(TzdReader& aReader, int32_t aVersion) {
  fsdEngine = aReader.ReadString();
  // For version 1 the current number is kept, which is 0 on a newly made item. LoadEngine must get
  // the same version SaveEngine was given, or the reader ends up one integer off.
  if (aVersion >= 2) fsdFileNumber = aReader.ReadInteger();
}

// ---------------------------------------------------------------------------
// TzdBaseRecordDescriptor and TzdHeapRecordDescriptor

TzdStringList** TzdBaseRecordDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseRecordDescriptor::TzdBaseRecordDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection)
    : TzdFileStorageDescriptor(aParent, aHeaderSection) {}

// Raise is virtual so that code shared by the file-bound kinds throws the exception of the actual
// class. A wrong version met in TzdBaseRecordDescriptor::LoadFromReader raises
// EzdHeapRecordDescriptorException when the item is a heap record.
void TzdBaseRecordDescriptor::Raise(int32_t aCode) const { throw EzdBaseRecordDescriptorException(aCode); }
void TzdBaseRecordDescriptor::Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  throw EzdBaseRecordDescriptorException(aCode, aFormat, aArgs);
}

void TzdBaseRecordDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  // This number covers only the engine and file number. A derived class writes a version of its
  // own after it, and the two need not agree: a heap record for a peer at 20000 writes 2 here and
  // 3 for its own part.
  const int32_t version = aClientVersion < kPeerWithNewBodies ? 1 : 2;
  aWriter.WriteInteger(version);
  SaveEngine(aWriter, version);
}

void TzdBaseRecordDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) Raise(15498);
  LoadEngine(aReader, version);
}

TzdHeapRecordDescriptor::TzdHeapRecordDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection)
    : TzdBaseRecordDescriptor(aParent, aHeaderSection) {}

TzdHeapRecordDescriptor::~TzdHeapRecordDescriptor() = default;

void TzdHeapRecordDescriptor::Raise(int32_t aCode) const { throw EzdHeapRecordDescriptorException(aCode); }
void TzdHeapRecordDescriptor::Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  throw EzdHeapRecordDescriptorException(aCode, aFormat, aArgs);
}

TzdBaseHeapDescriptor* TzdHeapRecordDescriptor::AddHeapDescriptor(const TzdDictionaryItemClassInfo* aHeapClass) {
  CheckReadOnly();
  // As with the block heap, the replacement is complete before the old heap goes, so a refused
  // class changes nothing.
  auto heap = NewChild<TzdBaseHeapDescriptor>(aHeapClass, this);
  hrdHeapDescriptor = std::move(heap);
  return hrdHeapDescriptor.get();
}

void TzdHeapRecordDescriptor::RemoveHeapDescriptor() {
  CheckReadOnly();
  hrdHeapDescriptor.reset();
}

TzdBaseRecordCompressionDescriptor* TzdHeapRecordDescriptor::AddRecordCompressionDescriptor(
    const TzdDictionaryItemClassInfo* aRecordCompressionClass) {
  CheckReadOnly();
  auto compression = NewChild<TzdBaseRecordCompressionDescriptor>(aRecordCompressionClass, this);
  hrdRecordCompressionDescriptor = std::move(compression);
  return hrdRecordCompressionDescriptor.get();
}

void TzdHeapRecordDescriptor::RemoveRecordCompressionDescriptor() {
  // Without this descriptor the record has no compression setting at all; unlike the heap,
  // CheckValid does not put one back.
  CheckReadOnly();
  hrdRecordCompressionDescriptor.reset();
}

void TzdHeapRecordDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseRecordDescriptor::SaveToWriter(aWriter, aClientVersion);
  // Version 2 is never written here but is still accepted on loading. Peers below 20000 get
  // version 1, which leaves the compression out even when one is set.
  const int32_t version = aClientVersion < kPeerWithNewBodies ? 1 : 3;
  aWriter.WriteInteger(version);
  SaveChild(aWriter, hrdHeapDescriptor.get(), aClientVersion);
  if (version == 3) SaveChild(aWriter, hrdRecordCompressionDescriptor.get(), aClientVersion);
}

void TzdHeapRecordDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseRecordDescriptor::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 3) Raise(15498);
  // Version 1 turns an absent heap into a default one; versions 2 and 3 keep it nil.
  LoadChild<TzdBaseHeapDescriptor, EzdHeapRecordDescriptorException>(aReader, hrdHeapDescriptor, this,
                                                                     u"HeapDescriptor", version == 1);
  if (version == 3) {
    LoadChild<TzdBaseRecordCompressionDescriptor, EzdHeapRecordDescriptorException>(
        aReader, hrdRecordCompressionDescriptor, this, u"RecordCompressionDescriptor", false);
  } else {
    // Bodies without a compression part must clear one set earlier, or loading into a used item
    // would mix old and new settings.
    hrdRecordCompressionDescriptor.reset();
  }
}

void TzdHeapRecordDescriptor::CheckValid(bool aForBuild) {
  TzdBaseRecordDescriptor::CheckValid(aForBuild);
  // Defaults cascade from here: for a heap record with no children, a heap is added, and its own
  // CheckValid then adds the block heap below it. The order matters, since the heap must exist
  // before it is checked.
  if (!hrdHeapDescriptor) AddHeapDescriptor(nullptr);
  hrdHeapDescriptor->CheckValid(aForBuild);
  if (hrdRecordCompressionDescriptor) hrdRecordCompressionDescriptor->CheckValid(aForBuild);
}

bool TzdHeapRecordDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseRecordDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdHeapRecordDescriptor*>(aItem);
  return other != nullptr && SameChild(hrdHeapDescriptor.get(), other->hrdHeapDescriptor.get()) &&
         SameChild(hrdRecordCompressionDescriptor.get(), other->hrdRecordCompressionDescriptor.get());
}

// ---------------------------------------------------------------------------
// TzdBaseBlobDescriptor and TzdHeapBlobDescriptor

TzdStringList** TzdBaseBlobDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseBlobDescriptor::TzdBaseBlobDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection)
    : TzdFileStorageDescriptor(aParent, aHeaderSection) {}

void TzdBaseBlobDescriptor::Raise(int32_t aCode) const { throw EzdBaseBlobDescriptorException(aCode); }
void TzdBaseBlobDescriptor::Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  throw EzdBaseBlobDescriptorException(aCode, aFormat, aArgs);
}

void TzdBaseBlobDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  // The same scheme as for records: 1 stores the engine name alone, 2 adds the file number.
  const int32_t version = aClientVersion < kPeerWithNewBodies ? 1 : 2;
  aWriter.WriteInteger(version);
  SaveEngine(aWriter, version);
}

void TzdBaseBlobDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) Raise(15498);
  LoadEngine(aReader, version);
}

TzdHeapBlobDescriptor::TzdHeapBlobDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection)
    : TzdBaseBlobDescriptor(aParent, aHeaderSection) {}

TzdHeapBlobDescriptor::~TzdHeapBlobDescriptor() = default;

void TzdHeapBlobDescriptor::Raise(int32_t aCode) const { throw EzdHeapBlobDescriptorException(aCode); }
void TzdHeapBlobDescriptor::Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  throw EzdHeapBlobDescriptorException(aCode, aFormat, aArgs);
}

TzdBaseHeapDescriptor* TzdHeapBlobDescriptor::AddHeapDescriptor(const TzdDictionaryItemClassInfo* aHeapClass) {
  CheckReadOnly();
  auto heap = NewChild<TzdBaseHeapDescriptor>(aHeapClass, this);
  hbdHeapDescriptor = std::move(heap);
  return hbdHeapDescriptor.get();
}

void TzdHeapBlobDescriptor::RemoveHeapDescriptor() {
  CheckReadOnly();
  hbdHeapDescriptor.reset();
}

void TzdHeapBlobDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseBlobDescriptor::SaveToWriter(aWriter, aClientVersion);
  // The heap part has its own version, read separately from the one the base class wrote. Its
  // layout is the same in both versions, as only the meaning of an absent heap differs.
  aWriter.WriteInteger(aClientVersion < kPeerWithNewBodies ? 1 : 2);
  SaveChild(aWriter, hbdHeapDescriptor.get(), aClientVersion);
}

void TzdHeapBlobDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseBlobDescriptor::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) Raise(15498);
  // Errors over the child's class name are reported with the BLOB exception, although the child
  // belongs to the heap family that record storage uses as well.
  LoadChild<TzdBaseHeapDescriptor, EzdHeapBlobDescriptorException>(aReader, hbdHeapDescriptor, this,
                                                                   u"HeapDescriptor", version == 1);
}

void TzdHeapBlobDescriptor::CheckValid(bool aForBuild) {
  TzdBaseBlobDescriptor::CheckValid(aForBuild);
  // Goes through AddHeapDescriptor and so through CheckReadOnly: on a read-only dictionary, a
  // missing heap makes the check itself fail.
  if (!hbdHeapDescriptor) AddHeapDescriptor(nullptr);
  hbdHeapDescriptor->CheckValid(aForBuild);
}

bool TzdHeapBlobDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseBlobDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdHeapBlobDescriptor*>(aItem);
  return other != nullptr && SameChild(hbdHeapDescriptor.get(), other->hbdHeapDescriptor.get());
}

// ---------------------------------------------------------------------------
// TzdBaseAutoIncDescriptor and TzdAdvAutoIncDescriptor

TzdStringList** TzdBaseAutoIncDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdBaseAutoIncDescriptor::TzdBaseAutoIncDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection)
    : TzdFileStorageDescriptor(aParent, aHeaderSection) {}

void TzdBaseAutoIncDescriptor::Raise(int32_t aCode) const { throw EzdBaseAutoIncDescriptorException(aCode); }
void TzdBaseAutoIncDescriptor::Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  throw EzdBaseAutoIncDescriptorException(aCode, aFormat, aArgs);
}

void TzdBaseAutoIncDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  // The body always carries the file number.
  SaveEngine(aWriter, 2);
}

void TzdBaseAutoIncDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) Raise(15498);
  LoadEngine(aReader, 2);
}

TzdAdvAutoIncDescriptor::TzdAdvAutoIncDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection)
    : TzdBaseAutoIncDescriptor(aParent, aHeaderSection) {}

void TzdAdvAutoIncDescriptor::Raise(int32_t aCode) const { throw EzdAdvAutoIncDescriptorException(aCode); }
void TzdAdvAutoIncDescriptor::Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  throw EzdAdvAutoIncDescriptorException(aCode, aFormat, aArgs);
}

void TzdAdvAutoIncDescriptor::SetInitialValue(TzdAutoIncStepRange aValue) {
  CheckReadOnly();
  // The type is an unsigned 32-bit number, so 0 is the only value it can hold outside the allowed
  // range.
  if (aValue == 0) throw EzdRangeError(u"Range check error");
  aaidInitialValue = aValue;
}

void TzdAdvAutoIncDescriptor::SetStep(TzdAutoIncStepRange aValue) {
  CheckReadOnly();
  if (aValue == 0) throw EzdRangeError(u"Range check error");
  aaidStep = aValue;
}

void TzdAdvAutoIncDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseAutoIncDescriptor::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(2);
  // The writer takes signed integers, so values above 2^31 - 1 are stored as negative ones:
  // 4294967295 goes out as -1, and the cast back to uint32_t on loading restores it.
  aWriter.WriteInteger(static_cast<int32_t>(aaidInitialValue));
  aWriter.WriteInteger(static_cast<int32_t>(aaidStep));
}

void TzdAdvAutoIncDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdBaseAutoIncDescriptor::LoadFromReader(aReader);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > 2) Raise(15498);
  // Both numbers go into locals first, so a rejected body leaves the initial value and step as
  // they were. The base part has been loaded by then and is not undone.
  const auto first = static_cast<uint32_t>(aReader.ReadInteger());
  const auto step = static_cast<uint32_t>(aReader.ReadInteger());
  // Version 1 stored the value before the first one handed out.
  const uint64_t initial = version == 1 ? uint64_t{first} + step : first;
  // A stored 0 is valid in version 1 as long as the step is not 0, because the test looks at the
  // sum; in version 2 it is refused.
  if (step == 0 || initial == 0 || initial > UINT32_MAX) Raise(15498);
  aaidInitialValue = static_cast<uint32_t>(initial);
  aaidStep = step;
}

bool TzdAdvAutoIncDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseAutoIncDescriptor::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdAdvAutoIncDescriptor*>(aItem);
  return other != nullptr && aaidInitialValue == other->aaidInitialValue && aaidStep == other->aaidStep;
}

// ---------------------------------------------------------------------------
// TzdBaseStreamDescriptor

TzdStringList** TzdBaseStreamDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

// Streams carry a header section but no file number, so this class derives directly from
// TzdDictionaryItem and does not register for file changes.
TzdBaseStreamDescriptor::TzdBaseStreamDescriptor(TzdPersistent* aParent, const std::string& aHeaderSection)
    : TzdDictionaryItem(aParent), bsdHeaderSection(aHeaderSection) {}

void TzdBaseStreamDescriptor::SetStreamEngine(const std::u16string& aValue) {
  CheckReadOnly();
  bsdStreamEngine = aValue;
}

void TzdBaseStreamDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(1);
  // Only the engine name is stored. The header section is not part of the body, so a loaded item
  // keeps the one it was made with.
  aWriter.WriteString(bsdStreamEngine);
}

void TzdBaseStreamDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != 1) throw EzdBaseStreamDescriptorException(15498);
  bsdStreamEngine = aReader.ReadString();
}

bool TzdBaseStreamDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdBaseStreamDescriptor*>(aItem);
  // The header section is not compared here, so two stream descriptors with different sections can
  // still be equal.
  return other != nullptr && SameEngine(bsdStreamEngine, other->bsdStreamEngine);
}
