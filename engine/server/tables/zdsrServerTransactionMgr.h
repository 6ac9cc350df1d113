// The transaction manager of a folder: the next-LSN file "zdTrans.cfg",
// the recovery of the journals a crash left, and the folder's journal,
// through which every commit of the folder's table files goes.
//
// What it keeps true, and why:
// - The engine's LSN counter lies above every LSN stored in the folder's
//   table files (block 0, offset 8) once Check has run: it is raised to 1
//   plus the greatest table LSN (read after the journals were replayed),
//   and to the number in "zdTrans.cfg" when that file is trusted (exactly
//   8 bytes, and no table file of the folder written more than 1000 units
//   of the packed date-time stamp after it). The file alone is not enough:
//   it is written at close only, so after a crash it is stale
//   and may well pass the test. The counter is raised before the file is
//   rewritten, so the file never holds a number below what the folder has
//   seen.
// - Journals are replayed before any table of the folder is read (Check
//   runs first), and the folder's own journal is made only afterwards, so
//   that a recovery never meets a journal of the current run: by the first
//   commit that writes through it, so that a folder opened to be read
//   makes no file.
// - Opening writes and syncs nothing: Check only reads "zdTrans.cfg"
//   (opening it, when writable, without making or cutting it); the close
//   writes it, making it when missing, and only when the folder's journal
//   carried a commit and the counter moved since the file was last
//   written. A folder that was only read keeps no number: the LSNs its
//   reads drew are stored nowhere, and the tables give the next open what
//   it needs. A folder opened read-only (the folder's option) makes and
//   writes no file of its own at all (journals a crash left are replayed
//   all the same).
// - Every level-0 commit that changes a table file of the folder is
//   journalled (zdseJournalEngine.h has the protocol): the manager routes
//   the buffer manager's commits of this folder to a journal engine of the
//   configured class writing to the folder's journal, until it goes.
// - A folder whose "zdTrans.cfg" is there but cannot be opened for
//   writing, or that is itself read-only, is read-only: it gets no
//   journal, and nothing is replayed into it.
// - A journal whose header is damaged while frames follow it (9992) keeps
//   the folder from opening for writing; a folder opened read-only (the
//   engine's option) opens on its tables as the last checkpoint left
//   them, and the journal stays.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "engine/storage/pager/zdseJournalEngine.h"

class TzdServerFolder;
class TzdosFile;

class TzdServerTransactionMgr : public TzdBaseTransactionMgr {
 public:
  ZD_CLASS_NAME(TzdServerTransactionMgr)

  static constexpr char kConfigFileName[] = "zdTrans.cfg";
  // The journal is checkpointed once it holds more than this, unless set
  // (SetJournalSizes).
  static constexpr uint64_t kCheckpointBytes = uint64_t{8} << 20;

  // aFolderPath empty: a folder held in memory (no files, no journal).
  TzdServerTransactionMgr(TzdBufferManager* aBufferManager, TzdServerFolder* aFolder,
                          const std::u16string& aFolderPath);
  // Stops journalling the folder (its journal is checkpointed and goes),
  // saves the next LSN and closes "zdTrans.cfg".
  void BeforeDestruction() override;

  // Replays the folder's journals, raises the LSN counter and starts the
  // folder's journal. 10018 when the folder does not exist; a replay that
  // fails raises (the folder must not open), and so does a damaged journal
  // (9992) unless the folder is opened read-only.
  void Check();
  // A journal engine of the configured class for the transaction of aLSN,
  // writing to the folder's journal; nil for a folder in memory or
  // read-only, or without a journal class.
  TzdBaseJournalEngine* CreateJournal(TzdLSN aLSN) override;
  // Writes the counter's next number into "zdTrans.cfg", made when missing
  // (failures ignored).
  void SaveNextLSN();

  // The journal's checkpoint threshold; takes effect when the journal is
  // made. A small one makes a short workload pass through checkpoints (the
  // power-cut tests).
  void SetJournalSizes(uint64_t aCheckpointBytes) { stmCheckpointBytes = aCheckpointBytes; }
  // The folder's names as Check listed them (after the journals were
  // replayed), handed over once: the folder's opening reads them instead
  // of listing the folder again.
  std::vector<std::string> TakeListing() { return std::move(stmListing); }
  // The extension of the folder's table files (without the dot).
  void SetTableExtension(const std::u16string& aExtension) { stmTableExtension = aExtension; }
  bool GetReadOnly() const { return stmReadOnly; }
  bool GetInMemory() const { return stmFolderPath.empty(); }
  TzdServerFolder* GetFolder() const { return stmFolder; }
  // The folder's journal: nil until the first commit that writes through
  // it, and for folders without one.
  TzdJournalLog* GetJournalLog() const { return stmJournalLog.load(std::memory_order_acquire); }

  TzdServerFolder* stmFolder = nullptr;  // not owned
  std::unique_ptr<TzdosFile> stmConfigFile;

 private:
  // The folder with a trailing "/", in UTF-8.
  std::string FolderUtf8() const;
  bool ConfigTrusted(const std::vector<std::string>& aTables);
  TzdLSN ComputedLSN(const std::vector<std::string>& aTables);
  std::vector<std::string> TableFiles();
  // The next LSN, from the tables and a trusted "zdTrans.cfg" (opened, if
  // writable, for the saves to come).
  TzdLSN LoadNextLSN();
  void StartJournal();
  // The folder's journal, made on first use.
  TzdJournalLog* EnsureJournal();

  std::u16string stmFolderPath;
  std::u16string stmFolderKey;  // the folder as file objects name it
  std::u16string stmTableExtension = u"zd1";
  uint64_t stmCheckpointBytes = kCheckpointBytes;
  bool stmReadOnly = false;
  bool stmChecked = false;
  // Commits go through a journal, made on first use (set at Check).
  bool stmJournalled = false;
  // A commit went through the folder's journal: the close saves the
  // counter.
  bool stmWritten = false;
  // The number "zdTrans.cfg" holds, as last read or written (0: unknown).
  TzdLSN stmSavedLSN = 0;
  // Commits of several threads may be the first: the journal is made under
  // the mutex and read through the pointer.
  std::mutex stmJournalMutex;
  std::unique_ptr<TzdJournalLog> stmJournal;
  std::atomic<TzdJournalLog*> stmJournalLog{nullptr};
  std::vector<std::string> stmListing;
};
