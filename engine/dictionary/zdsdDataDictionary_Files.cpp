/*
 * Keeps the ordered list of files below a data dictionary, each with an extension, a description,
 * a block size and an initial and grow size, and writes it to a stream and reads it back. A file's
 * number equals its position, position 0 holds the base file without an extension, and extensions
 * are unique with letter case ignored. Structural changes renumber from the lowest changed
 * position and pass old and new numbers to the registered items. In the stream the list puts class
 * name and extension ahead of each file's own body, because both are needed to create the object
 * that then reads that body.
 */
#include "engine/dictionary/zdsdDataDictionary_Files.h"

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary_Dictionary.h"

namespace {

constexpr int32_t kFileBodyVersion = 1;
constexpr int32_t kFilesBodyVersion = 1;
// The lowest aClientVersion that TzdFilesDescriptor::SaveToWriter accepts; below it the call fails
// with 12039 before anything is written.
constexpr int32_t kPeerWithFiles = 20000;

bool SameExtension(std::u16string_view a, std::u16string_view b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

// The code of a block size in bytes; false for any other size.
bool BlockSizeFromBytes(uint32_t aBytes, TzdBlockSize& aBlockSize) {
  // Walks the codes as int because an enum has no increment. aBlockSize is written only on a
  // match, so callers must look at the result before using it.
  for (int code = zdbs4k; code <= kzdLastFileBlockSize; ++code) {
    if (zdBlockSizeBytes(static_cast<TzdBlockSize>(code)) == aBytes) {
      aBlockSize = static_cast<TzdBlockSize>(code);
      return true;
    }
  }
  return false;
}

}  // namespace

uint32_t zdBlockSizeBytes(TzdBlockSize aBlockSize) { return static_cast<uint32_t>(zdBlockClassSize(aBlockSize)); }

// ---------------------------------------------------------------------------
// TzdFileDescriptor

TzdStringList** TzdFileDescriptor::GetList() {
  // One pointer for this class, nil until a caller fills it through the returned address. Being
  // local to the function, it is ready even for a call made while other static objects are still
  // being set up.
  static TzdStringList* list = nullptr;
  return &list;
}

// The extension is taken without a check; the files descriptor runs CheckNewExtension before it
// creates a file, and number, description and block size are filled in afterwards.
TzdFileDescriptor::TzdFileDescriptor(TzdPersistent* aParent, const std::u16string& aExtension)
    : TzdDictionaryItem(aParent), fdExtension(aExtension) {}

void TzdFileDescriptor::SetDesc(const std::u16string& aValue) {
  CheckReadOnly();
  fdDesc = aValue;
}

void TzdFileDescriptor::SetBlockSize(TzdBlockSize aValue) {
  // Setting the present value is no change, so it returns before CheckReadOnly and passes on a
  // read-only item too.
  if (aValue == fdBlockSize) return;
  if (aValue > kzdLastFileBlockSize) {
    throw EzdFileDescriptorException(10004, u"%d is not a valid BlockSize", {static_cast<int>(aValue)});
  }
  CheckReadOnly();
  fdBlockSize = aValue;
}

void TzdFileDescriptor::SetBlockSizeBytes(uint32_t aValue) {
  TzdBlockSize code = zdbs4k;
  if (!BlockSizeFromBytes(aValue, code)) {
    throw EzdFileDescriptorException(10004, u"%d is not a valid BlockSize", {aValue});
  }
  // SetBlockSize does the read-only check, so an unknown size is reported with 10004 even when the
  // item is read-only.
  SetBlockSize(code);
}

void TzdFileDescriptor::SetInitialSize(TzdGrowSize aValue) {
  CheckReadOnly();
  fdInitialSize = aValue;
}

void TzdFileDescriptor::SetGrowSize(TzdGrowSize aValue) {
  CheckReadOnly();
  fdGrowSize = aValue;
}

uint32_t TzdFileDescriptor::GetUsableBlockSize() const {
  // The file supplies only its block size code; the data dictionary above works out the usable
  // bytes, so the file must sit below one when this is called.
  return GetParentOfType<TzdDataDictionary>()->UsableBlockSize(fdBlockSize);
}

void TzdFileDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kFileBodyVersion);
  aWriter.WriteString(fdDesc);
  // The size goes out in bytes and not as the enum code, so a stored file doesn't depend on how
  // the codes are numbered; LoadFromReader maps it back with BlockSizeFromBytes.
  aWriter.WriteInteger(static_cast<int32_t>(GetBlockSizeBytes()));
  aWriter.WriteInteger(fdInitialSize);
  aWriter.WriteInteger(fdGrowSize);
}

void TzdFileDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  // The reads below must keep the order of the writes in SaveToWriter. Number and extension are
  // not part of this body: the files descriptor has set both by the time it calls here.
  if (aReader.ReadInteger() != kFileBodyVersion) throw EzdFileDescriptorException(15498);
  fdDesc = aReader.ReadString();
  const int32_t bytes = aReader.ReadInteger();
  TzdBlockSize code = zdbs4k;
  if (!BlockSizeFromBytes(static_cast<uint32_t>(bytes), code)) {
    throw EzdFileDescriptorException(10004, u"%d is not a valid BlockSize", {bytes});
  }
  fdBlockSize = code;
  fdInitialSize = aReader.ReadInteger();
  fdGrowSize = aReader.ReadInteger();
}

void TzdFileDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  // The number decides which rule applies: file 0 must have no extension, any other needs a valid
  // name. The number therefore has to be current, which TzdFilesDescriptor::CheckValid ensures by
  // setting it just before this call.
  const bool valid = fdNumber == 0 ? fdExtension.empty() : zdCheckValidName(fdExtension, 10042, false, true) == 0;
  if (!valid) throw EzdFileDescriptorException(10042, u"Invalid file extension.");
}

bool TzdFileDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdFileDescriptor*>(aItem);
  if (other == nullptr) return false;
  // The extension is compared exactly here, unlike in the duplicate checks: "abc" and "ABC" clash
  // within one list, yet make two descriptors unequal. The number is left out; the list compares
  // files position by position.
  return fdExtension == other->fdExtension && fdDesc == other->fdDesc && fdBlockSize == other->fdBlockSize &&
         fdInitialSize == other->fdInitialSize && fdGrowSize == other->fdGrowSize;
}

// ---------------------------------------------------------------------------
// TzdFilesDescriptor

TzdStringList** TzdFilesDescriptor::GetList() {
  static TzdStringList* list = nullptr;
  return &list;
}

TzdFilesDescriptor::TzdFilesDescriptor(TzdPersistent* aParent) : TzdDictionaryItem(aParent) {}

TzdFilesDescriptor::~TzdFilesDescriptor() {
  // FreeAll is used and not Clear, because Clear starts with CheckReadOnly and a read-only list
  // must still be destroyable. No item is notified at this point.
  FreeAll(false);
  zdFreeAndNil(fidFileChangeNotifies);
}

TzdFileDescriptor* TzdFilesDescriptor::GetFileDescriptor(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= GetFileCount()) {
    throw EzdFilesDescriptorException(9999, u"Index out of bounds: %d", {aIndex});
  }
  return fidFiles[static_cast<size_t>(aIndex)].get();
}

void TzdFilesDescriptor::CheckNewExtension(const std::u16string& aExtension, int32_t aPosition,
                                           const TzdFileDescriptor* aExcept) const {
  // aPosition matters only as zero or not zero: zero asks for the base file's empty extension,
  // anything else for a valid name.
  const bool valid = aPosition == 0 ? aExtension.empty() : zdCheckValidName(aExtension, 10042, false, true) == 0;
  if (!valid) throw EzdFilesDescriptorException(10042, u"Invalid file extension: \"%s\"", {aExtension});
  for (const auto& file : fidFiles) {
    // aExcept is the file being renamed; skipping it lets a file take its own extension again in
    // another letter case. New files pass nullptr and are compared with the whole list.
    if (file.get() != aExcept && SameExtension(file->fdExtension, aExtension)) {
      throw EzdFilesDescriptorException(10009, u"Duplicated file extension: \"%s\"", {aExtension});
    }
  }
}

void TzdFilesDescriptor::Renumber(int32_t aFrom) {
  // Files before aFrom keep their numbers. With files 0 to 4, removing file 2 and calling
  // Renumber(2) turns the former 3 and 4 into 2 and 3.
  for (int32_t i = aFrom < 0 ? 0 : aFrom; i < GetFileCount(); ++i) fidFiles[static_cast<size_t>(i)]->fdNumber = i;
}

TzdFileDescriptor* TzdFilesDescriptor::AddFile(const std::u16string& aExtension, TzdBlockSize aBlockSize,
                                               const std::u16string& aDesc, const TzdFileDescriptorClassInfo* aClass) {
  CheckReadOnly();
  // The current count is the position the new file will get, so the first file added must be the
  // base file with an empty extension.
  CheckNewExtension(aExtension, GetFileCount(), nullptr);
  if (aBlockSize > kzdLastFileBlockSize) {
    throw EzdFilesDescriptorException(10004, u"%d is not a valid BlockSize", {static_cast<int>(aBlockSize)});
  }
  const TzdFileDescriptorClassInfo& fileClass = aClass != nullptr ? *aClass : TzdFileDescriptor::ClassInfo();
  TzdItemPtr<TzdFileDescriptor> file(fileClass.CreateFileDescriptor(this, aExtension));
  file->fdDesc = aDesc;
  file->fdBlockSize = aBlockSize;
  // Read before push_back, so the count is the new file's index: with two files present it gets
  // number 2. No existing number changes, and no notification is sent.
  file->fdNumber = GetFileCount();
  fidFiles.push_back(std::move(file));
  return fidFiles.back().get();
}

TzdFileDescriptor* TzdFilesDescriptor::InsertFileAt(int32_t aIndex, const std::u16string& aExtension,
                                                    TzdBlockSize aBlockSize, const std::u16string& aDesc,
                                                    const TzdFileDescriptorClassInfo* aClass) {
  CheckReadOnly();
  const int32_t count = GetFileCount();
  // The base file stays at 0: inserting there would leave it an extension
  // and renumber every user of every file.
  if (aIndex < 0 || aIndex > count || (aIndex == 0 && count > 0)) {
    throw EzdFilesDescriptorException(9999, u"Index out of bounds: %d", {aIndex});
  }
  // AddFile repeats this check and the block size check, but they have to pass here first, so that
  // no registered item is told of an insertion that is then refused. Passing count matches
  // AddFile, which appends first; aIndex can be 0 only when count is 0 too.
  CheckNewExtension(aExtension, count, nullptr);
  if (aBlockSize > kzdLastFileBlockSize) {
    throw EzdFilesDescriptorException(10004, u"%d is not a valid BlockSize", {static_cast<int>(aBlockSize)});
  }
  fidFileChangeNotification(true, -1, aIndex);
  TzdFileDescriptor* file = AddFile(aExtension, aBlockSize, aDesc, aClass);
  if (aIndex < count) {
    // The appended file is moved from the end to its place. Only the owning pointer moves, so the
    // address in file stays valid for the caller.
    auto entry = std::move(fidFiles.back());
    fidFiles.pop_back();
    fidFiles.insert(fidFiles.begin() + aIndex, std::move(entry));
    Renumber(aIndex);
    fidFileChangeNotification(false, -1, aIndex);
  }
  return file;
}

void TzdFilesDescriptor::MoveFile(int32_t aFrom, int32_t aTo) {
  CheckReadOnly();
  const int32_t count = GetFileCount();
  // Both positions start at 1, which keeps the base file at 0.
  if (aFrom < 1 || aFrom >= count) throw EzdFilesDescriptorException(9999, u"Index out of bounds: %d", {aFrom});
  if (aTo < 1 || aTo >= count) throw EzdFilesDescriptorException(9999, u"Index out of bounds: %d", {aTo});
  if (aFrom == aTo) return;
  fidFileChangeNotification(true, aFrom, aTo);
  auto entry = std::move(fidFiles[static_cast<size_t>(aFrom)]);
  fidFiles.erase(fidFiles.begin() + aFrom);
  // aTo is the final position, counted after the erase. Moving 1 to 3 in (base, A, B, C) gives
  // (base, B, C) and then (base, B, C, A); renumbering starts at 1, the smaller of the two.
  fidFiles.insert(fidFiles.begin() + aTo, std::move(entry));
  Renumber(aFrom < aTo ? aFrom : aTo);
  fidFileChangeNotification(false, aFrom, aTo);
}

void TzdFilesDescriptor::RemoveFile(int32_t aIndex) {
  CheckReadOnly();
  if (aIndex == 0) throw EzdFilesDescriptorException(15502, u"Cannot remove the base file descriptor");
  // An index outside the list is ignored without an error, while the base file is refused above
  // with 15502.
  if (aIndex < 1 || aIndex >= GetFileCount()) return;
  fidFileChangeNotification(true, aIndex, -1);
  // The local owner keeps the removed descriptor alive until the method returns, so it still
  // exists while the second notification runs.
  TzdItemPtr<TzdFileDescriptor> file = std::move(fidFiles[static_cast<size_t>(aIndex)]);
  fidFiles.erase(fidFiles.begin() + aIndex);
  Renumber(aIndex);
  fidFileChangeNotification(false, aIndex, -1);
}

void TzdFilesDescriptor::RenameFile(int32_t aIndex, const std::u16string& aNewExtension) {
  CheckReadOnly();
  if (aIndex < 1 || aIndex >= GetFileCount()) {
    throw EzdFilesDescriptorException(9999, u"Index out of bounds: %d", {aIndex});
  }
  TzdFileDescriptor* file = fidFiles[static_cast<size_t>(aIndex)].get();
  // The file's own position selects the rule for names, and no notification follows because a
  // rename changes no number.
  CheckNewExtension(aNewExtension, aIndex, file);
  file->fdExtension = aNewExtension;
}

void TzdFilesDescriptor::RenameFile(const std::u16string& aOldExtension, const std::u16string& aNewExtension) {
  // An unknown extension yields -1 and the base file yields 0; the other overload rejects both
  // with 9999.
  RenameFile(GetFileFromExt(aOldExtension), aNewExtension);
}

int32_t TzdFilesDescriptor::GetFileFromExt(std::u16string_view aFileExt) const {
  for (int32_t i = 0; i < GetFileCount(); ++i) {
    if (SameExtension(fidFiles[static_cast<size_t>(i)]->fdExtension, aFileExt)) return i;
  }
  return -1;
}

void TzdFilesDescriptor::Clear(bool aNotify) {
  CheckReadOnly();
  FreeAll(aNotify);
}

void TzdFilesDescriptor::FreeAll(bool aNotify) {
  // Taken before the files are freed, since the second round of notifications still needs the old
  // numbers when the list is already empty. Both rounds run from the last file to the first.
  const int32_t count = GetFileCount();
  if (aNotify) {
    for (int32_t i = count - 1; i >= 0; --i) fidFileChangeNotification(true, i, -1);
  }
  while (!fidFiles.empty()) fidFiles.pop_back();
  if (aNotify) {
    for (int32_t i = count - 1; i >= 0; --i) fidFileChangeNotification(false, i, -1);
  }
}

void TzdFilesDescriptor::AddFileChangeNotify(TzdDictionaryItem* aItem) {
  // The list exists only while items are registered: it is made here on first use and freed when
  // the last item leaves, so nil means nobody to notify.
  if (fidFileChangeNotifies == nullptr) fidFileChangeNotifies = zdCreate<TzdSortedList>();
  fidFileChangeNotifies->Add(aItem);
}

void TzdFilesDescriptor::RemoveFileChangeNotify(TzdDictionaryItem* aItem) {
  if (fidFileChangeNotifies == nullptr) return;
  fidFileChangeNotifies->Remove(aItem);
  if (fidFileChangeNotifies->GetCount() == 0) zdFreeAndNil(fidFileChangeNotifies);
}

// -1 stands for "not in the list": an insertion at 2 passes (-1, 2), a removal of 2 passes (2,
// -1), a move passes both positions.
void TzdFilesDescriptor::fidFileChangeNotification(bool aBefore, int32_t aOld, int32_t aNew) {
  if (fidFileChangeNotifies == nullptr) return;
  for (int32_t i = 0; i < fidFileChangeNotifies->GetCount(); ++i) {
    static_cast<TzdDictionaryItem*>(fidFileChangeNotifies->blGet(i))->FileChangeNotification(aBefore, aOld, aNew);
  }
}

void TzdFilesDescriptor::SaveToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  if (aClientVersion < kPeerWithFiles) throw EzdFilesDescriptorException(12039);
  TzdDictionaryItem::SaveToWriter(aWriter, aClientVersion);
  aWriter.WriteInteger(kFilesBodyVersion);
  aWriter.WriteInteger(GetFileCount());
  for (const auto& file : fidFiles) {
    // The class name lets LoadFromReader recreate a descendant of TzdFileDescriptor through its
    // class info.
    aWriter.WriteString(file->ClassName());
    aWriter.WriteString(file->fdExtension);
    file->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzdFilesDescriptor::LoadFromReader(TzdReader& aReader) {
  TzdDictionaryItem::LoadFromReader(aReader);
  if (aReader.ReadInteger() != kFilesBodyVersion) throw EzdFilesDescriptorException(15498);
  const int32_t count = aReader.ReadInteger();
  zdCheckStoredCount<EzdFilesDescriptorException>(count, aReader);
  // Comes after the version and count checks, so a stream refused by those leaves the present
  // files in place. A failure further down leaves the files read so far.
  FreeAll(false);
  for (int32_t i = 0; i < count; ++i) {
    const std::u16string className = aReader.ReadString();
    const auto& fileClass = FindClassOrFail<TzdFileDescriptorClassInfo, EzdFilesDescriptorException>(
        TzdFileDescriptor::ClassInfo(), className, u"FileDescriptor");
    std::u16string extension = aReader.ReadString();
    // The base file has no extension whatever was stored; the others name
    // files on disk, so they are held to the rules of new files.
    if (i == 0) {
      extension.clear();
    } else {
      // The list holds exactly the i files already read, so a duplicate within the stream is
      // caught at its second occurrence.
      CheckNewExtension(extension, i, nullptr);
    }
    TzdItemPtr<TzdFileDescriptor> file(fileClass.CreateFileDescriptor(this, extension));
    file->fdNumber = i;
    fidFiles.push_back(std::move(file));
    fidFiles.back()->LoadFromReader(aReader);
  }
}

void TzdFilesDescriptor::CheckValid(bool aForBuild) {
  TzdDictionaryItem::CheckValid(aForBuild);
  if (fidFiles.empty()) throw EzdFilesDescriptorException(10003, u"FilesDescriptor requires a minimum of one file");
  for (int32_t i = 0; i < GetFileCount(); ++i) {
    TzdFileDescriptor* file = fidFiles[static_cast<size_t>(i)].get();
    // Compares only with earlier files, so each pair is tested once: for three files 1-0, 2-0 and
    // 2-1.
    for (int32_t j = 0; j < i; ++j) {
      if (SameExtension(fidFiles[static_cast<size_t>(j)]->fdExtension, file->fdExtension)) {
        throw EzdFilesDescriptorException(10009, u"Duplicated file extension: \"%s\"", {file->fdExtension});
      }
    }
    file->fdNumber = i;
    file->CheckValid(aForBuild);
  }
}

bool TzdFilesDescriptor::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdDictionaryItem::IsEqual(aItem)) return false;
  const auto* other = dynamic_cast<const TzdFilesDescriptor*>(aItem);
  if (other == nullptr || GetFileCount() != other->GetFileCount()) return false;
  for (int32_t i = 0; i < GetFileCount(); ++i) {
    // Order counts: the same files in another sequence make the lists unequal.
    if (!fidFiles[static_cast<size_t>(i)]->IsEqual(other->fidFiles[static_cast<size_t>(i)].get())) return false;
  }
  return true;
}
