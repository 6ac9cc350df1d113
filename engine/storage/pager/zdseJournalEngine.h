// Journals: what makes a commit of a table file durable, and what puts the
// files back together after a crash.
//
// The protocol. Each folder has one journal file, "<LSN>.n$2", kept open
// while the folder is in use. A level-0 commit that changes files of the
// folder appends one frame to it, carrying the after image of every block
// it changed (block 0 of every file included), in the form the file holds
// (enciphered for an enciphered file). The steps, in order:
//   1. under the buffer manager's padlock, before any content changes: the
//      frame is written at the end of the journal (not synced); frames are
//      therefore in commit order. A frame that fits one chunk (1 MB unless
//      set) is built in memory and written whole; a larger one is streamed:
//      its records go out chunk by chunk behind a gap left for the frame
//      header, which is written last, once its count, length and checksum
//      (the checksum of the parts combined with the header's) are known.
//      The memory a commit takes for its frame stays within one chunk;
//   2. after the table locks went: the journal is synced up to the frame's
//      end. This is the commit point: the commit is acknowledged only after
//      it, and concurrent commits share one sync (the first to arrive syncs
//      every frame written so far, the others wait for it);
//   3. the blocks are written into the table files, without a sync;
//   4. now and then, when no frame is between steps 1 and 3 and the journal
//      has grown past its threshold (and when the folder closes), a
//      checkpoint syncs every table file of the folder and then starts the
//      journal again: a new header with a new salt, synced. A table file
//      that closes in between is synced by its close.
// So one synced write per commit for a single writer, fewer with several.
// The file is extended ahead of the frames in steps of 1 MB of zeros and
// keeps its size across checkpoints, so that a sync carries data and not a
// new size (a size change costs the file system a commit of its own).
//
// Why a power cut at any point leaves every file before or after each
// commit: a frame is valid only when its salt is the header's and its
// checksum (over its header and every byte of its records) holds, and
// frames are read from the start, stopping at the first invalid one. A
// frame torn by the cut fails its checksum, so its commit, never
// acknowledged, is not replayed, and neither is anything after it. A
// streamed frame whose header was never written leaves the bytes before
// it (zeros, or a stale frame of an older salt) in its header's place:
// reading stops there too. Every
// table write of a frame follows its sync (step 2 before 3), so a file
// holds nothing that the journal cannot bring forward; replaying after
// images in frame order is idempotent, whatever part of them reached the
// file. The table files hold every frame of the previous salt on the
// device (step 4 syncs them first), so frames of an old salt left behind
// the new header are stale by construction and fail the salt test. The
// header fits one 512-byte sector, which is written whole or not at all.
// The journal's LSNs also raise the engine's counter, so LSNs stamped
// after a recovery lie above every LSN in the files (block 0, offset 8).
//
// Failures: a failed write or sync of the journal, of a table file after
// the commit point, or of a checkpoint sets the engine's fatal state
// (15443 for every later commit) and the journal is left as it is, for the
// recovery at the next open. A commit in the fatal state is refused before
// anything is written. A commit refused after its frame was written but
// before its flush began (a full device, found while the flush is
// prepared, with the padlock still held) takes the frame back: its header
// is zeroed, and synced when a sync may have carried the frame, so that no
// recovery replays a commit reported as failed.
//
// Recovery (Check, once per folder before any table of it is opened):
// every "*.n$2" of the folder is read; a wrong signature leaves the file
// where it is; a journal that cannot be read (a failing read) raises, so
// the folder does not open without its commits; an incomplete journal is
// deleted untouched; a complete one is replayed, the table files it
// touched are synced, and it is deleted (the folder synced). A replay
// failure raises: the folder does not open on half-replayed files (the
// journal stays, and replaying it again is idempotent). A record names a
// table by its base name only, which must be a plain file name of the
// folder ("../x" and absolute names are refused) of an existing table
// file; its size index and block number are checked before anything is
// written.
//
// A recovery reads the journal front to back in chunks (1 MB unless set),
// twice: the first pass checks each frame's checksum over its bytes as
// they stream past and parses its records on the way, stopping at the
// first invalid frame (a valid frame whose records do not parse leaves
// the journal unreplayed, as a damaged one); the second reads the records
// of the valid frames again and writes their images. So the memory a
// recovery takes is one chunk and the largest record, whatever the size of
// the journal or of its frames, and a frame's length is never allocated:
// one reaching past the end of the file is the end of the frames.
//
// The byte forms (little-endian). Header, 48 bytes: "ZDJH", the complete
// flag (-1), the journal type (1: after images), then this engine's
// extension: "ZDJL", the version (1), 4 zero bytes, the salt (8 bytes), 8
// zero bytes, a checksum of the 40 bytes before it, 4 zero bytes. Frame: a
// 32-byte frame header ("ZDJF", the record count, the salt, the commit's
// LSN, the length of the records, the checksum) and the records. Record: a
// 268-byte header ("ZDJR", the block number, the size index 0..4, the kind
// 0 = after image / 255 = before image, a flag byte 1 = no image follows
// (the before image of a block new in the commit), a zero byte, the table
// file's base name as a length byte and UTF-8 bytes) and the image. A
// journal without the extension is the plain form: records straight after
// the 12-byte header, replayed in the direction of its type once complete.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/storage/pager/zdsrBufferManager_Transaction.h"

ZD_DECLARE_EXCEPTION(Ezd1xJournalEngineException, EzdBaseJournalEngineException);

class TzdosFile;

inline constexpr uint32_t kzdJournalPlainHeaderSize = 12;
inline constexpr uint32_t kzdJournalHeaderSize = 48;
inline constexpr uint32_t kzdJournalFrameHeaderSize = 32;
inline constexpr uint32_t kzdJournalRecordHeaderSize = 268;
inline constexpr uint64_t kzdJournalMinChunkBytes = 4096;
inline constexpr uint8_t kzdJournalAfterImage = 0;
inline constexpr uint8_t kzdJournalBeforeImage = 255;
inline constexpr char kzdJournalExtension[] = ".n$2";

// The checksum of frames and headers (CRC-32C).
uint32_t zdJournalChecksum(const void* aBytes, size_t aCount, uint32_t aSeed = 0);
// The checksum of A followed by B from the checksums of A and of B (with
// seed 0) and B's length: frames streamed in parts are summed without
// reading their bytes again.
uint32_t zdJournalChecksumCombine(uint32_t aFirst, uint32_t aSecond, uint64_t aSecondBytes);

// One image a replay writes.
struct TzdJournalImage {
  std::string Name;  // base name of the table file
  uint32_t BlockNumber = 0;
  uint32_t BlockBytes = 0;
  const uint8_t* Image = nullptr;
  uint64_t Offset = 0;  // of the image in the journal
  int64_t LSN = 0;      // of the frame; 0 in a plain journal
};

enum class TzdJournalState : uint8_t {
  NotAJournal,  // wrong signature or too short for a header
  Incomplete,   // never finished: nothing to replay
  Complete,
};

inline constexpr uint64_t kzdJournalDefaultReadChunkBytes = uint64_t{1} << 20;

// Reads a journal front to back through a buffer of one chunk (grown to
// the largest record when a record is larger): what it is and, for a
// complete one, the images to replay in order (valid frames only; for the
// plain form, the images of the direction its type and the configured
// type choose). Every byte it reads lies inside the journal's size.
class TzdJournalReader {
 public:
  // Fills aBuffer with the aCount bytes at aOffset of the journal, or
  // raises.
  using TReadAt = std::function<void(uint64_t aOffset, uint8_t* aBuffer, size_t aCount)>;

  TzdJournalReader(uint64_t aSize, TReadAt aReadAt, uint64_t aChunkBytes = kzdJournalDefaultReadChunkBytes);

  // What the journal is. For a complete one, every record that will be
  // replayed is checked first: a plain journal whose records do not parse,
  // or a valid frame whose records do not, raises 9217 (a record cut
  // short) or 8961 (a name that is no plain file name, a bad size index or
  // kind, a record count that does not match) before any image is handed
  // out.
  TzdJournalState Scan(int32_t aConfiguredType);
  // After Scan: the bytes of the images to replay, by table (a replay
  // grows a table by no more).
  const std::map<std::string, uint64_t>& GetImageBytes() const { return jrImageBytes; }
  // After Scan answered Complete: the next image to replay, false after
  // the last. aImage.Image points into the reader's buffer until the next
  // call.
  bool Next(TzdJournalImage& aImage);

 private:
  // The first field out of its range in a record, or where it was cut.
  struct TDamage {
    int32_t Code = 0;  // 0: none
    const char16_t* What = nullptr;
    uint32_t Bytes = 0;
  };
  [[noreturn]] static void Raise(const TDamage& aDamage);

  // Reads [aFrom, aTo) from now on.
  void Seek(uint64_t aFrom, uint64_t aTo);
  // The next aCount bytes (at most what is left to read), contiguous and
  // valid until the next call.
  const uint8_t* Take(size_t aCount);
  // The next record, which must end by aEnd; with aChecksum every byte
  // taken is summed into it. A damaged record answers its damage (the
  // bytes taken up to it summed).
  TDamage TakeRecord(uint64_t aEnd, TzdJournalImage& aImage, uint8_t& aKind, uint32_t* aChecksum);
  // Checks the frames from the first, up to the first invalid one.
  void ScanFrames(uint64_t aSalt);

  uint64_t jrSize;
  TReadAt jrReadAt;
  uint64_t jrChunkBytes;
  std::vector<uint8_t> jrBuffer;
  size_t jrHead = 0;  // bytes of the buffer taken
  size_t jrTail = 0;  // bytes of the buffer read
  uint64_t jrAt = 0;  // where the next byte taken lies in the journal
  uint64_t jrTo = 0;
  bool jrFramed = false;
  uint8_t jrKind = kzdJournalAfterImage;  // of the images replayed
  uint64_t jrFrameEnd = 0;                // of the frame whose records are read
  int64_t jrLSN = 0;
  std::map<std::string, uint64_t> jrImageBytes;
};

// The chunk a recovery reads journals in (1 MB unless set; tests set small
// ones so that frames and records straddle chunks).
void zdSetJournalReadChunkBytes(uint64_t aBytes);
uint64_t zdGetJournalReadChunkBytes();

// The journal file of a folder, shared by every commit of the folder.
class TzdJournalLog {
 public:
  // aFolder with a trailing "/"; aName: the file's name in it. The buffer
  // manager's padlock keeps commits out during a checkpoint (nil: none).
  TzdJournalLog(TzdBufferManager* aBufferManager, const std::u16string& aFolder, const std::string& aName,
                uint64_t aCheckpointBytes);
  // Checkpoints and removes the file when nothing failed; else the file
  // stays for the next open.
  ~TzdJournalLog();
  TzdJournalLog(const TzdJournalLog&) = delete;
  TzdJournalLog& operator=(const TzdJournalLog&) = delete;

  // Makes the file, with its header on the device and its name in the
  // folder.
  void Create();
  // Stamps the salt and the checksum into a frame, writes it at the end
  // and counts it in flight; answers its end. 15443 in the fatal state.
  uint64_t Append(std::vector<uint8_t>& aFrame);
  // A frame streamed in parts (under the buffer manager's padlock, one at
  // a time): BeginFrame counts it in flight and answers where it starts
  // (15443 in the fatal state); WriteFramePart writes record bytes at
  // aAt; EndFrame writes the last records (aTail, which ends the frame)
  // and then the header (aHeader, kzdJournalFrameHeaderSize bytes, salt
  // and checksum stamped here from aRecordsChecksum, the checksum of every
  // record byte) and answers the frame's end; AbandonFrame forgets a frame
  // that will not end (its bytes lie past the end and are written over).
  uint64_t BeginFrame();
  void WriteFramePart(uint64_t aAt, std::span<const uint8_t> aBytes);
  uint64_t EndFrame(uint64_t aStart, std::span<uint8_t> aHeader, std::span<const uint8_t> aTail,
                    uint32_t aRecordsChecksum);
  void AbandonFrame();
  // Returns once everything up to aEnd is on the device (group commit).
  void MakeDurable(uint64_t aEnd);
  // Takes back the last frame (aStart to aEnd) when nothing was appended
  // after it: its header is zeroed, on the device too when a sync may have
  // taken it there. False when it cannot be (the caller then retires it as
  // failed).
  bool Withdraw(uint64_t aStart, uint64_t aEnd);
  // A frame's table writes are over (aWritten) or will never be; answers
  // whether a checkpoint is due.
  bool Retire(bool aWritten);
  // Syncs the folder's table files and starts the journal again when no
  // frame is in flight; true when the journal is empty afterwards.
  // Failures set the fatal state and raise.
  bool Checkpoint();

  // The step in which the file is extended (before Create; 1 MB unless
  // set).
  void SetReserveStep(uint64_t aBytes) { jlReserveStep = std::max<uint64_t>(aBytes, kzdJournalHeaderSize); }
  // The largest frame built whole in memory, and the parts a larger one is
  // streamed in (1 MB unless set; a record larger than a part is a part of
  // its own).
  void SetChunkBytes(uint64_t aBytes) { jlChunkBytes = std::max<uint64_t>(aBytes, kzdJournalMinChunkBytes); }
  uint64_t GetChunkBytes() const { return jlChunkBytes; }

  // Statistics: syncs of the journal, frames appended, checkpoints.
  uint64_t GetSyncCount() const;
  uint64_t GetFrameCount() const;
  uint64_t GetCheckpointCount() const;
  const std::string& GetPath() const { return jlPath; }
  const std::u16string& GetFolderName() const { return jlFolderName; }

 private:
  [[noreturn]] void Fail(int32_t aCode, int aError, const char16_t* aWhat);
  void WriteHeader();
  void NewSalt();
  // Makes the file reach aEnd at least, in steps of zeros.
  void Reserve(uint64_t aEnd);
  // Writes aBytes at aAt (a failure is fatal); the file may grow by it.
  void WriteFrameBytes(uint64_t aAt, std::span<const uint8_t> aBytes);

  TzdBufferManager* jlBufferManager;
  std::u16string jlFolderName;
  std::string jlFolder;
  std::string jlPath;
  uint64_t jlCheckpointBytes;
  uint64_t jlReserveStep = uint64_t{1} << 20;
  uint64_t jlChunkBytes = uint64_t{1} << 20;
  std::unique_ptr<TzdosFile> jlFile;
  mutable TzdRankedMutex jlLock{kzdsrLockRankJournalLog};
  std::condition_variable_any jlSynced;
  uint64_t jlSalt = 0;
  uint64_t jlEnd = 0;      // bytes written
  uint64_t jlDurable = 0;  // bytes on the device
  uint64_t jlReserved = 0; // bytes the file holds (zeros past jlEnd)
  bool jlSyncing = false;  // a thread syncs for everyone
  bool jlFailed = false;   // the file is no longer trusted
  bool jlStreaming = false; // a frame is between BeginFrame and its end
  int32_t jlInFlight = 0;  // frames between Append and Retire
  uint64_t jlSyncs = 0;
  uint64_t jlFrames = 0;
  uint64_t jlCheckpoints = 0;
};

// Journal types: before and after images (0), after images (1), before
// images (2). Every class records after images, since the commit is
// durable at the journal's sync and the table files follow later; the
// type says whether before images are kept too.
class Tzd1xJournalEngine : public TzdBaseJournalEngine {
 public:
  ZD_DECLARE_CLASS(Tzd1xJournalEngine, TzdBaseJournalEngine)
  explicit Tzd1xJournalEngine(const std::u16string& aFileName);
  // A frame appended and never retired is retired here.
  void BeforeDestruction() override;

  virtual int32_t JournalType() const { return 0; }
  // The journal the frames go to (not owned).
  void SetLog(TzdJournalLog* aLog) { jeLog = aLog; }

  // Replays and deletes the journals of a folder (see the head of the file).
  static void Check(const std::u16string& aAlias, const std::u16string& aPath);

  void PrepareJournal() override;
  void AddBlock(TzdBaseTransaction* aTrans, TzdReadOnlyBlock* aBlock) override;
  void AddNewBlock(TzdBaseTransaction* aTrans, TzdBaseFile* aFile, TzdBlockNumber aBlockNumber,
                   const void* aContent) override;
  void FinalizeJournal() override;
  void CommitPoint() override;
  bool SyncsTablesPerCommit() const override { return false; }
  bool NeedsBeforeImages() const override { return JournalType() != 1; }
  void Withdraw() override;

 protected:
  void AddRecord(TzdBaseFile* aFile, TzdBlockNumber aBlock, uint8_t aKind, const void* aImage);
  void AddImages(TzdBaseTransaction* aTrans, TzdReadOnlyBlock* aBlock);
  // aContent in the form the file holds it (enciphered for an enciphered
  // file, as the flush will write it).
  // aCookie: what the block's encryption engine returned when it was read
  // (nil: none).
  const void* StoredForm(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber, const std::vector<uint8_t>* aCookie,
                         const void* aContent, bool aAfter);

  // Makes room for aBytes more in jeFrame: a full chunk goes to the
  // journal first (the frame is streamed from then on).
  void RoomFor(size_t aBytes);
  void AbandonStream();

  TzdJournalLog* jeLog = nullptr;
  // The frame (its header first) while nothing is streamed, then the
  // records not yet written.
  std::vector<uint8_t> jeFrame;
  bool jeStreaming = false;
  uint64_t jeStreamed = 0;        // record bytes written
  uint32_t jeStreamedChecksum = 0;  // of those bytes
  uint32_t jeRecords = 0;
  TzdLSN jeLSN = 0;
  uint64_t jeStart = 0;
  uint64_t jeEnd = 0;
  bool jeInFlight = false;
  bool jeCommitted = false;
  std::vector<uint8_t> jeCoded;
  std::map<TzdBaseFile*, std::vector<uint8_t>> jeChecksums;
  std::vector<TzdReadOnlyBlock*> jeLastBlocks;
  TzdBaseTransaction* jeTrans = nullptr;
};

class Tzd1xCommitJournalEngine : public Tzd1xJournalEngine {
 public:
  ZD_DECLARE_CLASS(Tzd1xCommitJournalEngine, Tzd1xJournalEngine)
  using Tzd1xJournalEngine::Tzd1xJournalEngine;
  int32_t JournalType() const override { return 1; }
};

class Tzd1xRollbackJournalEngine : public Tzd1xJournalEngine {
 public:
  ZD_DECLARE_CLASS(Tzd1xRollbackJournalEngine, Tzd1xJournalEngine)
  using Tzd1xJournalEngine::Tzd1xJournalEngine;
  int32_t JournalType() const override { return 2; }
};

// The journal class in force (nil: no journals are made or checked). The
// commit journal unless set: it makes a commit durable at one sync.
const TzdJournalEngineClassInfo* zdGetJournalEngineClass();
void zdSetJournalEngineClass(const TzdJournalEngineClassInfo* aClass);
// One of the three classes by name (case-insensitive), or nil.
const TzdJournalEngineClassInfo* zdFindJournalEngineClass(const std::u16string& aName);

// Routes the level-0 commits of a buffer manager to the journal of the
// folder their files live in (aFolder with a trailing "/"); an empty
// aCreate removes the route. A commit that changes files of two folders
// with journals is refused before anything changes.
using TzdFolderJournalFactory = std::function<TzdBaseJournalEngine*(TzdBaseTransaction* aTrans)>;
void zdSetFolderJournal(TzdBufferManager* aBufferManager, const std::u16string& aFolder,
                        TzdFolderJournalFactory aCreate);
