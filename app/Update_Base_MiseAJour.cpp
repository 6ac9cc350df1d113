// MiseAJourBase and its two steps: the start-up's schema migration.
//
// Ownership: every dictionary, mapper and task is held by a guard from the
// moment it exists, so that a step that raises frees what was made before
// it. The engine's codes become exceptions through zdRaiseOnError, which
// takes the message the engine left for the code on this thread; a task's
// final status comes from the task's thread, so its message is raised with
// it explicitly.
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/Update_Base.h"
#include "app/zdcgMessages.h"
#include "engine/base/zdllUtils.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Statement.h"
#include "platform/os/zdosFile.h"

namespace {

using TDictionnaire = std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>;
using TTache = std::unique_ptr<TzdAbstractTaskInfo, TzdFreeDeleter>;

// Frees the caller's dictionary at the end of AjusteTable when asked to.
struct TLiberation {
  TzdDataDictionary* Dictionnaire;
  bool Liberer;
  ~TLiberation() {
    if (Liberer) zdFree(Dictionnaire);
  }
};

// Raises the final status of a task: the task's own message when it gave
// one, the engine's text for the code otherwise.
void LeveStatut(const TzdTaskStatus& aStatus, const std::u16string& aTable) {
  if (aStatus.tsErrorCode == 0) return;
  if (!aStatus.tsErrorMessage.empty()) throw EzdBaseException(aStatus.tsErrorCode, aStatus.tsErrorMessage);
  zdRaiseOnError(aStatus.tsErrorCode);
  throw EzdcgException(kzdcgMsgRestructuration, {aTable});
}

// Polls the restructure until it has ended or the caller aborted it.
void AttendTache(TzdAbstractTaskInfo& aTache, const std::u16string& aTable, bool* aAbort,
                 const TzdcgProgressCallback& aProgressCallback) {
  bool completed = false;
  TzdTaskStatus status;
  do {
    if (!*aAbort) {
      status = TzdTaskStatus();
      zdRaiseOnError(aTache.GetStatus(completed, status));
    }
    if (!completed) {
      if (aProgressCallback) aProgressCallback(aTable, status, *aAbort);
      if (!*aAbort) std::this_thread::sleep_for(std::chrono::milliseconds(kzdcgIntervalleRestructuration));
      if (*aAbort) zdRaiseOnError(aTache.Cancel());
    }
  } while (!completed && !*aAbort);
  LeveStatut(status, aTable);
}

}  // namespace

void AjusteTable(TzdAbstractDatabase& aDatabase, const std::u16string& aTable, std::u16string_view aPassword,
                 bool aFreeDictionary, bool* aAbort, const TzdcgProgressCallback& aProgressCallback,
                 TzdDataDictionary* aDictionary) {
  TLiberation liberation{aDictionary, aFreeDictionary};
  TDictionnaire stored(zdCreate<TzdDataDictionary>());
  zdRaiseOnError(aDatabase.TableGetDictionary(aTable, aPassword, stored.get()));
  if (!aPassword.empty() && aDictionary->GetEncryptionEngine().empty()) {
    aDictionary->SetEncryptionEngine(stored->GetEncryptionEngine());
  }
  if (stored->IsEqual(aDictionary)) return;
  auto mapper = std::make_unique<TzdTableMapperDescriptor>();
  // A value that does not fit its new field fails the restructure rather
  // than being cut or cleared.
  mapper->MapAllTablesAndFieldsByName(*stored, *aDictionary, dlaFail);
  TzdAbstractTaskInfo* started = nullptr;
  const uint32_t code = aDatabase.TableRestructure(aTable, aPassword, aDictionary, mapper.get(), false, started);
  TTache task(started);
  zdRaiseOnError(code);
  if (task != nullptr) AttendTache(*task, aTable, aAbort, aProgressCallback);
}

void CreeOuAjusteTable(TzdAbstractDatabase& aDatabase, const std::u16string& aTable, std::u16string_view aPassword,
                       bool* aAbort, const TzdcgProgressCallback& aProgressCallback, TzdcgTableBuilder aBuilder) {
  if (aBuilder == nullptr) return;
  TDictionnaire dictionary(aBuilder());
  if (dictionary == nullptr) return;
  bool exists = false;
  zdRaiseOnError(aDatabase.TableExists(aTable, aPassword, exists, false));
  if (exists) {
    AjusteTable(aDatabase, aTable, aPassword, false, aAbort, aProgressCallback, dictionary.get());
  } else {
    zdRaiseOnError(aDatabase.TableBuild(false, aTable, aPassword, dictionary.get(), tsPersistent, false));
  }
}

void MiseAJourBase(TzdAbstractDatabase& aDatabase, std::u16string_view aPassword,
                   const TzdcgTableCallback& aTableCallback, const TzdcgProgressCallback& aProgressCallback,
                   std::span<const TzdcgTableInfo> aTables) {
  bool abort = false;
  for (const TzdcgTableInfo& table : aTables) {
    const std::u16string name = table.Name;
    std::u16string password(aPassword);
    if (aTableCallback) aTableCallback(name, password);
    CreeOuAjusteTable(aDatabase, name, password, &abort, aProgressCallback, table.Builder);
    if (abort) break;
  }
}

void zdcgVerifieCasseFichiers(const std::u16string& aFolder, std::u16string_view aExtension,
                              std::span<const TzdcgTableInfo> aTables) {
  std::vector<std::string> listing;
  const std::string folder = zdUtf16ToUtf8(aFolder);
  if (const int error = zdosFileSystem().ListDirectory(folder, listing); error != 0) {
    throw EzdcgException(9219, kzdcgMsgDossierIllisible, {aFolder, zdUtf8ToUtf16(zdosErrorText(error))});
  }
  for (const TzdcgTableInfo& table : aTables) {
    // The names of the table's files: the main file with the engine's
    // extension, the others with their dictionary's.
    std::vector<std::string> expected{zdUtf16ToUtf8(std::u16string(table.Name) + u"." + std::u16string(aExtension))};
    if (table.Builder != nullptr) {
      TDictionnaire dictionary(table.Builder());
      const TzdFilesDescriptor* files = dictionary->GetFilesDescriptor();
      for (int32_t i = 1; i < files->GetFileCount(); ++i) {
        expected.push_back(zdUtf16ToUtf8(std::u16string(table.Name) + u"." + files->GetFileDescriptor(i)->GetExtension()));
      }
    }
    for (const std::string& name : expected) {
      std::vector<std::string> found;
      for (const std::string& entry : listing) {
        if (zdosSameNameIgnoringCase(entry, name)) found.push_back(entry);
      }
      if (found.size() < 2) continue;
      std::sort(found.begin(), found.end());
      throw EzdcgException(10009, kzdcgMsgFichiersEnDouble,
                           {std::u16string(table.Name), zdUtf8ToUtf16(found[0]), zdUtf8ToUtf16(found[1]), aFolder});
    }
  }
}
