// The root table's files: opening them, building them from a dictionary,
// closing them, and the passwords of their ciphers.
#include <algorithm>
#include <cerrno>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/server/tables/zdsrRootTable.h"
#include "engine/server/tables/zdsrRootTable_Internal.h"
#include "engine/storage/pager/zdsrFileHandling.h"
#include "platform/os/zdosFile.h"
#include "engine/storage/tablefile/zdsrStreamEngineBase.h"

namespace {

// The file layer's failure to open a file, as a table's callers need it:
// held by another opener (its share lock refused) stays 9221, anything else
// (missing, not writable) means the table cannot be opened as asked: 10024.
uint32_t OpenFailure(const EzdBaseException& aError, const std::u16string& aFullName) {
  if (aError.GetOSError() == EBUSY) {
    return static_cast<uint32_t>(zdSetMessage(
        9221, kzdOrgMarker + std::u16string(u" Error opening files for root table \"") + aFullName +
                  u"\": the file is in use by another process"));
  }
  return static_cast<uint32_t>(zdSetMessage(
      10024, kzdOrgMarker + std::u16string(u" Error opening files for root table \"") + aFullName + u"\""));
}

}  // namespace

TzdBaseFile* TzdServerRootTable::NewFile(int32_t aIndex) {
  std::u16string extension;
  if (aIndex > 0) extension = srtDictionary->GetFilesDescriptor()->GetFileDescriptor(aIndex)->GetExtension();
  std::u16string name = srtFolder->TableFileName(srtName, aIndex, extension);
  if (srtBuilding) {
    name += kzdsrBuildSuffix;
  } else if (srtTableScope == tsPersistent) {
    // The folder's kept listing finds a name written in another letter
    // case, so that opening the file lists nothing.
    name = srtFolder->OnDiskFileName(name);
  }
  TzdBaseFile* file = TzdBaseFile::Alloc(true, name, srtFolder->GetBufferManager());
  srtFiles.push_back(file);
  if (aIndex == 0) srtMainFile = file;
  file->fiSnapshotBlockCount = &srtSnapshotBlockCount;
  file->fiForServer = srtForServer;
  file->fiLogTable = srtName;
  file->fiLogFile = name;
  return file;
}

void TzdServerRootTable::RegisterFile(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, TzdPasswords aPasswords,
                                      bool& aReadOnly) {
  void* header = nullptr;
  TzdReleaseMethod release;
  const int32_t code =
      srtFolder->GetBufferManager()->AddFile(aFile, aTrans, aReadOnly, header, release, false, aPasswords);
  if (header != nullptr) release(header);
  if (code != 0) throw EzdServerEngineException(code);
}

// --- opening ---------------------------------------------------------------------

void TzdServerRootTable::OpenMainFile(TzdBaseTransaction* aTrans, TzdPasswords aPasswords,
                                      TzdFileAttributes aAttributes, bool& aReadOnly) {
  TzdBaseFile* file = NewFile(0);
  file->fiAttributes = aAttributes;
  file->OpenFile(srtOpenMode, srtShareMode, false, false);
  if (file->fiOpenMode == omReadOnly) srtOpenMode = omReadOnly;
  srtFileIsLink = srtFileIsLink || file->fiIsLink;
  NotifyExtenders(eaOpenFile, false, {TzdNotifyArg(static_cast<const void*>(file))});
  RegisterFile(file, aTrans, aPasswords, aReadOnly);
}

void TzdServerRootTable::AdoptFileNameCase() {
  const std::u16string onDisk = TzdServerDataDict::DataFileBaseName(srtMainFile);
  if (onDisk == srtName || zdsrFoldName(onDisk) != zdsrFoldName(srtName)) return;
  TzdPadlockGuard guard(srtFolder->GetTablesPadlock());
  srtFolder->RemoveTable(this);
  srtInFolder = false;
  if (zdsrFoldName(sbtNameInScope) == zdsrFoldName(onDisk)) sbtNameInScope = onDisk;
  srtName = onDisk;
  NameChanged();
  srtFolder->AddTable(this);
  srtInFolder = true;
}

void TzdServerRootTable::OpenFurtherFiles(TzdBaseTransaction* aTrans, TzdPasswords aPasswords, bool aReadOnly) {
  const TzdFilesDescriptor* files = srtDictionary->GetFilesDescriptor();
  for (int32_t i = 1; i < files->GetFileCount(); ++i) {
    const TzdFileDescriptor* descriptor = files->GetFileDescriptor(i);
    TzdBaseFile* file = NewFile(i);
    file->fiAttributes = srtMainFile->fiAttributes;
    file->fiInitialSize = descriptor->GetInitialSize();
    file->fiGrowSize = descriptor->GetGrowSize();
    file->fiMaxID = srtDictionary->GetCurrentID();
    file->OpenFile(srtMainFile->fiOpenMode, srtShareMode, false, srtMainFile->fiWriteThru);
    srtFileIsLink = srtFileIsLink || file->fiIsLink;
    NotifyExtenders(eaOpenFile, false, {TzdNotifyArg(static_cast<const void*>(file))});
    bool readOnly = false;
    RegisterFile(file, aTrans, aPasswords, readOnly);
    if (readOnly != aReadOnly) {
      throw EzdServerEngineException(8961, u"The files of table \"%s\" do not take the same passwords", {FullName()});
    }
  }
}

uint32_t TzdServerRootTable::srtOpen(TzdBaseTransaction* aTrans, TzdPasswords aPasswords, bool& aReadOnly,
                                     TzdFileAttributes aAttributes, bool aForServer) {
  aReadOnly = false;
  srtClose();
  srtForServer = aForServer;
  try {
    try {
      srtDictionary.reset(zdCreate<TzdServerDataDict>());
      sbtTableDescriptor = srtDictionary.get();
      OpenMainFile(aTrans, aPasswords, aAttributes, aReadOnly);
    } catch (const EzdBaseException& e) {
      if (e.GetErrorCode() != 9221) throw;
      const uint32_t code = OpenFailure(e, FullName());
      srtClose();
      return code;
    }
    AdoptFileNameCase();
    sbtBlockAccess.push_back(zdCreate<TzdBlockAccess>(srtMainFile, 0, srtName, nullptr));
    // The stream engine named in block 0 reads the dictionary; the
    // dictionary then tells it its identity.
    srtStreamEngine =
        TzdBaseStreamEngine::CreateEngine(static_cast<TzdBaseStreamDescriptor*>(nullptr), sbtBlockAccess[0], nullptr);
    srtDictionary->ReadFromFile(*srtStreamEngine, nullptr);
    srtStreamEngine->Initialize(srtDictionary.get());
    OpenFurtherFiles(aTrans, aPasswords, aReadOnly);
    sbtOpenStorage(nullptr, nullptr);
    NotifyExtenders(eaOpenFiles, false, {});
    return 0;
  } catch (...) {
    const uint32_t code = asoConvertCurrentException();
    srtClose();
    return code;
  }
}

// --- building --------------------------------------------------------------------

void TzdServerRootTable::PrepareBuildDictionary(TzdPasswords aPasswords, TzdDataDictionary* aDictionary) {
  srtDictionary.reset(zdCreate<TzdServerDataDict>());
  sbtTableDescriptor = srtDictionary.get();
  srtDictionary->Assign(aDictionary);
  if (!aPasswords.empty() && srtDictionary->GetEncryptionEngine().empty()) {
    srtDictionary->SetEncryptionEngine(kzdDefaultTableEncryptionEngine);
  }
  srtDictionary->CheckValid(true);
  // Every extension a file name is made from is checked before any file
  // is made.
  const TzdFilesDescriptor* files = srtDictionary->GetFilesDescriptor();
  for (int32_t i = 1; i < files->GetFileCount(); ++i) {
    if (const uint32_t code = zdCheckTableFileExtension(files->GetFileDescriptor(i)->GetExtension()); code != 0) {
      throw EzdServerEngineException(code);
    }
  }
}

void TzdServerRootTable::CreateFiles(TzdBaseTransaction* aTrans, TzdPasswords aPasswords,
                                     TzdBaseTempStorage* aTempStorage, TzdFileAttributes aAttributes) {
  const TzdFilesDescriptor* files = srtDictionary->GetFilesDescriptor();
  for (int32_t i = 0; i < files->GetFileCount(); ++i) {
    const TzdFileDescriptor* descriptor = files->GetFileDescriptor(i);
    TzdBaseFile* file = NewFile(i);
    // Every file of the table is kept alike: a further file in clear would
    // hold the records of an enciphered table in clear.
    file->fiAttributes = aAttributes;
    if (srtBuilding) file->fiAttributes.Include(zdfaBuilding);
    file->fiEncryptionEngineName = srtDictionary->GetEncryptionEngine();
    file->fiStreamEngineName = srtDictionary->GetStreamDescriptor()->GetStreamEngine();
    if (aTempStorage != nullptr) file->fiTempStore = aTempStorage;
    file->fiInitialSize = descriptor->GetInitialSize();
    file->fiGrowSize = descriptor->GetGrowSize();
    file->fiMaxID = srtDictionary->GetCurrentID();
    file->OpenFile(srtOpenMode, srtShareMode, true, false);
    if (!file->IsTemporary()) srtBuiltFiles.push_back(file->fiName);
    file->fiBlockSize = descriptor->GetBlockSize();
    file->fiKavroVersion = kzdNewTableFileVersion;
    const int32_t code = file->AddHeader(aTrans, aPasswords, srtDictionary->GetHeaderSignature());
    if (code != 0) throw EzdServerEngineException(code);
  }
}

void TzdServerRootTable::WriteStoredName(TzdBaseTransaction* aTrans, std::u16string_view aStoredName) {
  if (aStoredName.empty()) return;
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    writer.WriteString(std::u16string(aStoredName));
    writer.FlushBuffer();
  }
  stream.SetPosition(0);
  const int32_t code = srtStreamEngine->WriteNamedStream(aTrans, kzdTableNameStreamName, stream);
  if (code != 0) throw EzdServerEngineException(code);
}

void TzdServerRootTable::DeleteBuiltFiles() {
  for (const std::u16string& name : srtBuiltFiles) {
    try {
      zdDeleteFile(name);
    } catch (...) {
      // What is left over is a file no table names; the build's own error
      // is the one the caller needs.
    }
  }
  srtBuiltFiles.clear();
}

uint32_t TzdServerRootTable::srtBuild(TzdBaseTransaction* aTrans, TzdPasswords aPasswords,
                                      std::u16string_view aStoredName, TzdBaseTempStorage* aTempStorage,
                                      TzdFileAttributes aAttributes, TzdDataDictionary* aDictionary, bool aForServer) {
  srtClose();
  srtForServer = aForServer;
  srtBuiltFiles.clear();
  // A table appears under its names only whole: until then its files are
  // nobody's, and what a crash leaves of them is removed at the next open.
  srtBuilding = srtTableScope == tsPersistent && !aAttributes.Has(zdfaTemporary);
  try {
    PrepareBuildDictionary(aPasswords, aDictionary);
    CreateFiles(aTrans, aPasswords, aTempStorage, aAttributes);
    sbtBlockAccess.push_back(zdCreate<TzdBlockAccess>(srtMainFile, 0, srtName, nullptr));
    srtStreamEngine = TzdBaseStreamEngine::CreateEngine(srtDictionary.get(), sbtBlockAccess[0], aTrans);
    srtDictionary->WriteToFile(*srtStreamEngine, aTrans, kzdEngineVersion);
    sbtOpenStorage(aTrans, nullptr);
    WriteStoredName(aTrans, aStoredName);
    // The files of a build stay listed until they are in place.
    if (!srtBuilding) srtBuiltFiles.clear();
    return 0;
  } catch (...) {
    const uint32_t code = asoConvertCurrentException();
    srtDiscardBuild();
    return code;
  }
}

void TzdServerRootTable::srtDiscardBuild() {
  srtClose();
  if (srtTableScope == tsPersistent) DeleteBuiltFiles();
  srtBuiltFiles.clear();
  srtBuilding = false;
}

uint32_t TzdServerRootTable::srtFinishBuild(TzdPasswords aPasswords, TzdFileAttributes aAttributes) {
  if (!srtBuilding) return 0;
  try {
    // Where each file goes: the main file is moved last.
    std::vector<std::pair<std::u16string, std::u16string>> moves;
    const TzdFilesDescriptor* files = srtDictionary->GetFilesDescriptor();
    for (int32_t i = files->GetFileCount() - 1; i >= 0; --i) {
      const std::u16string extension = i > 0 ? files->GetFileDescriptor(i)->GetExtension() : std::u16string();
      const std::u16string name = srtFolder->TableFileName(srtName, i, extension);
      moves.emplace_back(name + kzdsrBuildSuffix, name);
    }
    // The build's commit synced every file: what is closed now is whole on
    // the device.
    if (const uint32_t code = srtClose(); code != 0) throw EzdServerEngineException(code);
    TzdosFileSystem& fs = zdosFileSystem();
    // Held open (sharing everything) up to their renaming: a folder that
    // opens meanwhile leaves the files of a running build alone.
    std::vector<std::unique_ptr<TzdosFile>> held(moves.size());
    for (size_t i = 0; i < moves.size(); ++i) {
      if (const int e = fs.Open(zdUtf16ToUtf8(moves[i].first), TzdosOpenOptions{}, held[i]); e != 0)
        zdRaiseOSError(e, u"Open (\"" + moves[i].first + u"\")", 9218);
    }
    for (const auto& [from, to] : moves) {
      // A further file left by a table whose main file is gone (a delete
      // or a build cut short) has the name of a file of this one: this
      // build owns the name.
      if (to != moves.back().second) {
        std::string found;
        const std::string folder = zdUtf16ToUtf8(to.substr(0, to.rfind(u'/') + 1));
        const std::string base = zdUtf16ToUtf8(to.substr(to.rfind(u'/') + 1));
        if (fs.FindName(folder, base, found) == 0) zdDeleteFile(zdUtf8ToUtf16(folder + found));
      }
      zdRenameFile(from, to);
      std::replace(srtBuiltFiles.begin(), srtBuiltFiles.end(), from, to);
    }
    const std::u16string folder = moves.back().second.substr(0, moves.back().second.rfind(u'/') + 1);
    if (const int e = fs.SyncDirectory(zdUtf16ToUtf8(folder)); e != 0) {
      zdRaiseOSError(e, u"SyncDirectory (\"" + folder + u"\")", 9218);
    }
    for (std::unique_ptr<TzdosFile>& file : held) file->Close();
    srtBuilding = false;
    bool readOnly = false;
    const uint32_t code = srtOpen(nullptr, aPasswords, readOnly, aAttributes, srtForServer);
    srtBuiltFiles.clear();
    return code;
  } catch (...) {
    const uint32_t code = asoConvertCurrentException();
    srtDiscardBuild();
    return code;
  }
}

// --- closing ---------------------------------------------------------------------

uint32_t TzdServerRootTable::srtClose() {
  uint32_t result = 0;
  try {
    zdFreeAndNil(srtStreamEngine);
    sbtCloseStorage();
  } catch (...) {
    result = asoConvertCurrentException();
  }
  TzdBufferManager* bm = srtFolder->GetBufferManager();
  while (!srtFiles.empty()) {
    TzdBaseFile* file = srtFiles.back();
    srtFiles.pop_back();
    try {
      if (file->FileIsOpen()) file->CloseFile();
    } catch (...) {
      result = asoConvertCurrentException();
    }
    try {
      bm->RemoveFile(file);
    } catch (...) {
      result = asoConvertCurrentException();
    }
    zdFree(file);
  }
  srtMainFile = nullptr;
  srtFileIsLink = false;
  return result;
}

// --- passwords -------------------------------------------------------------------

uint32_t TzdServerRootTable::srtCheckPasswords(TzdPasswords aPasswords) {
  if (srtMainFile == nullptr || srtMainFile->fiEncryptionEngine == nullptr) return 0;
  try {
    return static_cast<uint32_t>(srtMainFile->fiEncryptionEngine->AuthenticatePassword(aPasswords));
  } catch (...) {
    return asoConvertCurrentException();
  }
}

uint32_t TzdServerRootTable::srtChangePassword(TzdBaseTransaction* aTrans, const std::u16string& aNewPassword) {
  try {
    for (size_t i = 0; i < srtFiles.size(); ++i) {
      if (i < sbtBlockAccess.size()) sbtBlockAccess[i]->ChangePassword(aTrans, aNewPassword);
    }
    return 0;
  } catch (...) {
    return asoConvertCurrentException();
  }
}

std::u16string TzdServerRootTable::ExtractPassword() {
  if (srtMainFile == nullptr || srtMainFile->fiEncryptionEngine == nullptr) return std::u16string();
  return srtMainFile->fiEncryptionEngine->ExtractPassword();
}
