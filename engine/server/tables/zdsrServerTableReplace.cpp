#include "engine/server/tables/zdsrServerTableReplace.h"

#include <cerrno>
#include <memory>
#include <utility>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Types.h"
#include "engine/server/tables/zdsrRootTable.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/storage/pager/zdsrFileHandling.h"
#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosFile.h"

namespace {

constexpr int32_t kNoteVersion = 1;
// More files than a dictionary may list: a note that claims more is not one.
constexpr int32_t kMaxNoteFiles = 1024;

std::string Utf8(std::u16string_view aText) { return zdUtf16ToUtf8(std::u16string(aText)); }

std::u16string NotePath(TzdServerFolder& aFolder, std::u16string_view aName) {
  return zdCombinePath(aFolder.GetPath(), std::u16string(aName) + kzdsrReplaceNoteSuffix);
}

[[noreturn]] void RaiseFileError(int aError, std::u16string_view aAction, std::u16string_view aPath) {
  zdRaiseOSError(aError, std::u16string(aAction) + u" (\"" + std::u16string(aPath) + u"\")", 9218);
}

// A failed sync leaves unknown which names the device holds: the engine
// goes to its fatal state, so that no later commit is acknowledged over
// names a power cut may take back, and nothing more is moved or synced.
// The next start's open goes forward from whatever the device kept, as
// the note says.
void SyncFolder(TzdServerFolder& aFolder) {
  if (const int e = zdosFileSystem().SyncDirectory(Utf8(aFolder.GetPath())); e != 0) {
    zdSetFatalError(true);
    RaiseFileError(e, u"SyncDirectory", aFolder.GetPath());
  }
}

// The name the file of aPath has on disk (names are found whatever their
// letter case), or empty when there is none.
std::u16string FindOnDisk(const std::u16string& aPath) {
  const size_t slash = aPath.rfind(u'/');
  const std::u16string folder = slash == std::u16string::npos ? std::u16string() : aPath.substr(0, slash);
  const std::u16string name = slash == std::u16string::npos ? aPath : aPath.substr(slash + 1);
  std::string found;
  if (zdosFileSystem().FindName(Utf8(folder), Utf8(name), found) != 0) return {};
  const std::u16string wide = zdUtf8ToUtf16(found);
  return slash == std::u16string::npos ? wide : folder + u"/" + wide;
}

void WriteNoteFile(TzdServerFolder& aFolder, const TzdTableReplacement& aReplacement) {
  const std::vector<uint8_t> bytes = zdsrWriteReplaceNote(aReplacement);
  const std::u16string path = NotePath(aFolder, aReplacement.Name);
  TzdosOpenOptions options;
  options.Access = TzdosFileAccess::ReadWrite;
  options.Share = TzdosFileShare::None;
  options.Creation = TzdosFileCreation::CreateAlways;
  std::unique_ptr<TzdosFile> file;
  if (const int e = zdosFileSystem().Open(Utf8(path), options, file); e != 0) RaiseFileError(e, u"Open", path);
  size_t done = 0;
  int e = file->WriteAt(bytes.data(), bytes.size(), 0, done);
  if (e == 0 && done != bytes.size()) e = EIO;
  if (e == 0) e = file->DataSync();
  const int closed = file->Close();
  if (e == 0) e = closed;
  if (e != 0) RaiseFileError(e, u"Write", path);
  SyncFolder(aFolder);
}

void RemoveNoteFile(TzdServerFolder& aFolder, std::u16string_view aName) {
  const std::u16string path = NotePath(aFolder, aName);
  if (const int e = zdosFileSystem().Unlink(Utf8(path)); e != 0 && e != ENOENT) RaiseFileError(e, u"Unlink", path);
  SyncFolder(aFolder);
}

bool ReadNoteFile(const std::u16string& aPath, std::vector<uint8_t>& aBytes) {
  TzdosOpenOptions options;
  std::unique_ptr<TzdosFile> file;
  if (zdosFileSystem().Open(Utf8(aPath), options, file) != 0) return false;
  uint64_t size = 0;
  bool ok = file->GetSize(size) == 0 && size <= 1u << 20;
  if (ok) {
    aBytes.resize(static_cast<size_t>(size));
    size_t done = 0;
    ok = file->ReadAt(aBytes.data(), aBytes.size(), 0, done) == 0 && done == aBytes.size();
  }
  file->Close();
  return ok;
}

// The extensions of the table's files after the first, from its
// dictionary.
uint32_t FileExtensions(TzdServerFolder& aFolder, std::u16string_view aName, TzdPasswords aPasswords,
                        std::vector<std::u16string>& aExtensions) {
  TzdDataDictionary dictionary;
  const uint32_t code = aFolder.sfTableGetDictionary(aName, aPasswords, nullptr, &dictionary, false);
  if (code != 0) return code;
  const TzdFilesDescriptor* files = dictionary.GetFilesDescriptor();
  aExtensions.clear();
  for (int32_t i = 1; i < files->GetFileCount(); ++i) aExtensions.push_back(files->GetFileDescriptor(i)->GetExtension());
  return 0;
}

// A table that is open is closed first: its blocks reach its files before
// they move, and nobody works on it while they do.
uint32_t CloseTable(TzdServerFolder& aFolder, std::u16string_view aName) {
  TzdServerRootTable* table = aFolder.sfFindTable(aName);
  if (table == nullptr || aFolder.sfTryCloseTable(table, true, true) == 0) return 0;
  return static_cast<uint32_t>(zdSetMessage(10031, u"Table is open."));
}

constexpr size_t kNone = static_cast<size_t>(-1);

// The file index (1-based: 0 is the main file) of aExtension in aList, or
// kNone.
size_t IndexOf(const std::vector<std::u16string>& aList, std::u16string_view aExtension) {
  for (size_t i = 0; i < aList.size(); ++i) {
    if (TzdStringList::CompareOrdinalIgnoreCase(aList[i], aExtension) == 0) return i + 1;
  }
  return kNone;
}

// File aIndex of table aName: 0 the main file, else the extension at
// aIndex - 1 of aFiles.
std::u16string FilePath(TzdServerFolder& aFolder, std::u16string_view aName, const std::vector<std::u16string>& aFiles,
                        size_t aIndex) {
  if (aIndex == 0) return aFolder.TableFileName(aName, 0, u"");
  return aFolder.TableFileName(aName, static_cast<int32_t>(aIndex), aFiles[aIndex - 1]);
}

// Goes forward from whatever a cut left: each file of the old table that
// still has its name (its place not yet taken by the new table's file of
// the same extension) goes to the backup name, each file still under the new
// table's name takes the name, and the backup's files go. Every step is
// made durable before the next one starts.
void FinishReplacement(TzdServerFolder& aFolder, const TzdTableReplacement& aReplacement) {
  const TzdTableReplacement& r = aReplacement;
  for (size_t i = 0; i <= r.OldFiles.size(); ++i) {
    const std::u16string name = FindOnDisk(FilePath(aFolder, r.Name, r.OldFiles, i));
    if (name.empty() || !FindOnDisk(FilePath(aFolder, r.Backup, r.OldFiles, i)).empty()) continue;
    // A file of the name whose counterpart in the new table already moved
    // is the new table's.
    const size_t counterpart = i == 0 ? 0 : IndexOf(r.NewFiles, r.OldFiles[i - 1]);
    if (counterpart != kNone && FindOnDisk(FilePath(aFolder, r.NewTable, r.NewFiles, counterpart)).empty()) continue;
    zdRenameFile(name, FilePath(aFolder, r.Backup, r.OldFiles, i));
  }
  SyncFolder(aFolder);
  for (size_t i = 0; i <= r.NewFiles.size(); ++i) {
    const std::u16string from = FindOnDisk(FilePath(aFolder, r.NewTable, r.NewFiles, i));
    if (!from.empty()) zdRenameFile(from, FilePath(aFolder, r.Name, r.NewFiles, i));
  }
  SyncFolder(aFolder);
  for (size_t i = 0; i <= r.OldFiles.size(); ++i) {
    const std::u16string backup = FindOnDisk(FilePath(aFolder, r.Backup, r.OldFiles, i));
    if (!backup.empty()) zdDeleteFile(backup);
  }
  RemoveNoteFile(aFolder, r.Name);
}

void CheckNoteName(std::u16string_view aName) {
  if (!zdIsValidTableName(aName) || aName.size() > 256) throw EzdReadError(u"Invalid table name in a replacement note");
}

std::vector<std::u16string> ReadExtensions(TzdReader& aReader) {
  const int32_t count = aReader.ReadInteger();
  if (count < 0 || count > kMaxNoteFiles) throw EzdReadError(u"Invalid file count in a replacement note");
  std::vector<std::u16string> extensions;
  for (int32_t i = 0; i < count; ++i) {
    std::u16string extension = aReader.ReadString();
    if (zdCheckTableFileExtension(extension) != 0 || IndexOf(extensions, extension) != kNone) {
      throw EzdReadError(u"Invalid file extension in a replacement note");
    }
    extensions.push_back(std::move(extension));
  }
  return extensions;
}

}  // namespace

std::vector<uint8_t> zdsrWriteReplaceNote(const TzdTableReplacement& aReplacement) {
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    writer.WriteInteger(kNoteVersion);
    writer.WriteString(aReplacement.Name);
    writer.WriteString(aReplacement.Backup);
    writer.WriteString(aReplacement.NewTable);
    for (const auto* files : {&aReplacement.OldFiles, &aReplacement.NewFiles}) {
      writer.WriteInteger(static_cast<int32_t>(files->size()));
      for (const std::u16string& extension : *files) writer.WriteString(extension);
    }
    writer.FlushBuffer();
  }
  const auto* memory = static_cast<const uint8_t*>(stream.GetMemory());
  return std::vector<uint8_t>(memory, memory + stream.GetSize());
}

TzdTableReplacement zdsrReadReplaceNote(const std::vector<uint8_t>& aBytes) {
  TzdMemoryStream stream;
  if (!aBytes.empty()) stream.Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
  stream.SetPosition(0);
  TzdReader reader(stream);
  if (reader.ReadInteger() != kNoteVersion) throw EzdReadError(u"Unknown replacement note version");
  TzdTableReplacement r;
  r.Name = reader.ReadString();
  r.Backup = reader.ReadString();
  r.NewTable = reader.ReadString();
  for (const std::u16string* name : {&r.Name, &r.Backup, &r.NewTable}) CheckNoteName(*name);
  if (TzdStringList::CompareOrdinalIgnoreCase(r.Name, r.Backup) == 0 ||
      TzdStringList::CompareOrdinalIgnoreCase(r.Name, r.NewTable) == 0 ||
      TzdStringList::CompareOrdinalIgnoreCase(r.Backup, r.NewTable) == 0) {
    throw EzdReadError(u"A replacement note names one table twice");
  }
  r.OldFiles = ReadExtensions(reader);
  r.NewFiles = ReadExtensions(reader);
  return r;
}

uint32_t zdsrReplaceTable(TzdServerFolder& aFolder, std::u16string_view aName, std::u16string_view aNewTable,
                          TzdPasswords aPasswords) {
  TzdPadlockGuard guard(aFolder.GetTablesPadlock());
  TzdTableReplacement r;
  r.Name = std::u16string(aName);
  r.NewTable = std::u16string(aNewTable);
  // Whatever fails before the old table moved leaves it as it was.
  auto giveUp = [&](uint32_t aCode) {
    aFolder.sfTableDelete(aNewTable, aPasswords, false);
    return aCode;
  };
  uint32_t code = aFolder.sfTableMakeUniqueName(r.Name + u"_Backup", r.Backup);
  if (code == 0) code = FileExtensions(aFolder, aName, aPasswords, r.OldFiles);
  if (code == 0) code = FileExtensions(aFolder, aNewTable, aPasswords, r.NewFiles);
  if (code == 0) code = CloseTable(aFolder, aName);
  if (code == 0) code = CloseTable(aFolder, aNewTable);
  if (code != 0) return giveUp(code);
  try {
    WriteNoteFile(aFolder, r);
  } catch (...) {
    code = aFolder.asoConvertCurrentException();
    // A failed folder sync: the note may be on the device; it stays, and
    // the next open puts the new table (closed, so whole) in place.
    if (zdGetFatalError()) return code;
    try {
      RemoveNoteFile(aFolder, r.Name);
    } catch (...) {
      // A note that stays would finish the replacement at the next open.
      aFolder.asoConvertCurrentException();
      return code;
    }
    return giveUp(code);
  }
  // The note goes before a given-up new table is deleted: no later open
  // may move a half-deleted table into place.
  auto dropNote = [&]() {
    try {
      RemoveNoteFile(aFolder, r.Name);
      return true;
    } catch (...) {
      aFolder.asoConvertCurrentException();
      return false;
    }
  };
  // In the fatal state (a folder sync failed) nothing more moves: the
  // note stays for the next open, which finishes from what the device
  // kept.
  code = aFolder.sfTableRename(aName, r.Backup, false, aPasswords);
  if (code != 0) return zdGetFatalError() ? code : dropNote() ? giveUp(code) : code;
  code = aFolder.sfTableRename(aNewTable, aName, false, aPasswords);
  if (code != 0) {
    if (zdGetFatalError()) return code;
    // When even the way back fails, the old table is under its backup name
    // and the new one whole under its own: the note stays, so that the next
    // open of the folder puts the new table in place.
    if (aFolder.sfTableRename(r.Backup, aName, false, aPasswords) != 0) return code;
    return dropNote() ? giveUp(code) : code;
  }
  try {
    // The new names are durable before the backup goes.
    SyncFolder(aFolder);
  } catch (...) {
    return aFolder.asoConvertCurrentException();
  }
  code = aFolder.sfTableDelete(r.Backup, aPasswords, false);
  // A backup that did not go (or whose going is not known durable) keeps
  // the note: the next open deletes what is left of it.
  if (code != 0) return code;
  // The replacement is durable by now; a failing sync here is still the
  // statement's error (the engine is in its fatal state).
  try {
    RemoveNoteFile(aFolder, r.Name);
  } catch (...) {
    return aFolder.asoConvertCurrentException();
  }
  return 0;
}

void zdsrFinishTableReplacements(TzdServerFolder& aFolder, const std::vector<std::string>* aListing) {
  if (aFolder.GetInMemOnly() || aFolder.GetReadOnly()) return;
  std::vector<std::string> listed;
  if (aListing == nullptr && zdosFileSystem().ListDirectory(Utf8(aFolder.GetPath()), listed) != 0) return;
  const std::vector<std::string>& files = aListing != nullptr ? *aListing : listed;
  const std::u16string suffix = kzdsrReplaceNoteSuffix;
  for (const std::string& file : files) {
    const std::u16string name = zdUtf8ToUtf16(file);
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) continue;
    try {
      std::vector<uint8_t> bytes;
      if (!ReadNoteFile(zdCombinePath(aFolder.GetPath(), name), bytes)) continue;
      const TzdTableReplacement r = zdsrReadReplaceNote(bytes);
      // A note is only ever written under the name of the table it replaces.
      if (TzdStringList::CompareOrdinalIgnoreCase(r.Name + suffix, name) != 0) continue;
      TzdPadlockGuard guard(aFolder.GetTablesPadlock());
      FinishReplacement(aFolder, r);
    } catch (...) {
      // Left for the next open: the note stays.
      aFolder.asoConvertCurrentException();
    }
  }
}
