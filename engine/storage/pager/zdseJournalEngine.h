// Journals: a write-ahead log of the commits of a folder's table files,
// and what puts the files back together after a crash.
//
// The protocol. Each folder has one journal file, "<LSN>.n$2", kept open
// while the folder is in use. A level-0 commit that changes files of the
// folder appends one frame to it, carrying the after image of every block
// it changed (block 0 of every file included), in the form the file holds
// (enciphered for an enciphered file). The table files are written only by
// a checkpoint, never by a commit. The steps, in order:
//   1. under the buffer manager's padlock, before any content changes: the
//      frame is written at the end of the journal (not synced); frames are
//      therefore in commit order, and each carries a sequence number one
//      above the frame before it (1 for the first after the header). A
//      frame that fits one chunk (1 MB unless set) is built in memory and
//      written whole; a larger one is streamed: its records go out chunk
//      by chunk behind a gap left for the frame header, which is written
//      last, once its count, length and checksum (the checksum of the
//      parts combined with the header's) are known. The memory a commit
//      takes for its frame stays within one chunk;
//   2. still under the padlock, once the flush is prepared (the commit
//      stands): the frame's images are published in the journal's index
//      (TzdJournalIndex), and the commit's blocks leave the files' write
//      queues. From then on a block the cache lets go of is read again from
//      the journal, through the index, not from its file;
//   3. after the padlock went: the journal is synced up to the frame's end.
//      This is the commit point: the commit is acknowledged only after it,
//      and concurrent commits share syncs: a sync carries every frame
//      written before it began, so a commit waits for a sync under way
//      only when that sync carries its frame, and otherwise starts its own
//      beside it at once (a few at most), since the device takes syncs
//      that overlap together;
//   4. a checkpoint, once the journal has grown past its checkpoint size
//      (after the commit that took it there), at the folder's close and
//      before a table file is deleted or renamed: it makes the journal
//      durable, writes the latest image of every block the index holds into
//      its file (commits go on meanwhile), takes the buffer manager's
//      padlock to write the images published since, syncs the table files,
//      and only then starts the journal again: the header of the first
//      frame is zeroed and synced, and a new header with a new salt is
//      written and synced. Commits wait for the last part only. A table
//      file that closes in between has its own images written and synced
//      by its close (they stay in the journal, which replays them again
//      harmlessly: a later image of the same block lies behind them).
// So one synced write per commit for a single writer, fewer with several.
// The file is made at the folder's first commit and grows by its frames
// only: nothing is written ahead of them to reserve room a folder may
// never need. It keeps its size across checkpoints, so that once the
// journal has run up to its checkpoint size, a sync carries data and not
// a new size (a size change costs the file system a commit of its own).
// Space taken ahead without being written (fallocate) does not spare that
// commit: the first write into it changes the file's extents, which the
// sync must carry as well, and on ext4 it measured slower than growing by
// the frames.
//
// Why a power cut at any point leaves every file as of a commit: the table
// files change only at checkpoints (and closes), after the frames they
// copy are on the device, and the journal starts again only after the
// files are; so the files hold the last checkpoint, or more of the journal,
// and replaying the valid frames in order brings every file to the same
// commit. A frame is valid only when its salt is the header's, its
// sequence number the next one and its checksum (over its header and every
// byte of its records) holds; frames are read from the start, stopping at
// the first invalid one, and nothing after it is replayed. A frame torn by
// the cut fails its checksum; a streamed frame whose header was never
// written leaves zeros (or a stale frame of an older salt) in its place; a
// frame copied behind the last or two frames swapped fail the sequence.
// Damage that ends the frames early (a flipped bit, a truncation, a zeroed
// sector) therefore leaves every table as of an earlier commit, whole.
// Frames of an old salt left behind a new header are stale: the tables
// hold them (the checkpoint synced the tables first). The header fits one
// 512-byte sector; a cut while it is written (a reset) finds zeros at the
// first frame's place, synced before the header was: a header that fails
// its checksum with no valid frame after it is such a reset and is taken
// as an empty journal, while one with a valid frame after it is damage to
// a header that was whole: what it held (the salt, the form, complete) is
// taken from that first frame, which must be frame 1, and the frames are
// replayed as ever; a first frame of another number is refused (9992
// naming the journal), as is a whole header of an unknown version.
//
// Failures: a failed write or sync of the journal, or of a table file
// during a checkpoint or a close, sets the engine's fatal state (15443 for
// every later commit) and the journal is left as it is, for the recovery at
// the next open. A commit in the fatal state is refused before anything is
// written. A commit refused after its frame was written but before its
// flush began (a full device, found while the flush is prepared, with the
// padlock still held) takes the frame back: its header is zeroed, and
// synced when a sync may have carried the frame, and its sequence number
// goes to the next frame, so that no recovery replays a commit reported as
// failed.
//
// Recovery (Check, once per folder before any table of it is opened):
// every "*.n$2" of the folder is read, in the order of the number its name
// starts with. A journal that cannot be opened raises 9218 naming it, unless
// another opener holds it (the journal of an engine that is running); a
// journal that cannot be read (a failing read) raises too, so the folder
// does not open without its commits; a file with neither the journal's
// signature nor a valid frame stays where it is; an incomplete journal is
// deleted untouched; a damaged one (above) raises 9992 and stays; a
// complete one is replayed, the table files it touched are synced, and it
// is deleted (the folder synced). A replay failure raises: the folder does
// not open on half-replayed files (the journal stays, and replaying it
// again is idempotent). A record names a table by its base name only,
// which must be a plain file name of the folder ("../x" and absolute names
// are refused) of an existing table file; the size index of every record
// and the place of every image (within the table's size plus the image
// bytes the journal holds for it) are checked before anything is written.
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
// extension: "ZDJL", the version (2), 4 zero bytes, the salt (8 bytes), 8
// zero bytes, a checksum of the 40 bytes before it, 4 zero bytes. Frame: a
// 40-byte frame header ("ZDJF", the record count, the salt, the commit's
// LSN, the sequence number, the length of the records, the checksum) and
// the records. Record: a 268-byte header ("ZDJR", the block number, the
// size index 0..4, the kind 0 = after image / 255 = before image, a flag
// byte 1 = no image follows (the before image of a block new in the
// commit), a zero byte, the table file's base name as a length byte and
// UTF-8 bytes) and the image. A journal without the extension is the plain
// form: records straight after the 12-byte header, replayed in the
// direction of its type once complete (read only: the engine never writes
// it). Version 1 of the extended form, read only too, has 32-byte frame
// headers without the sequence number ("ZDJF", the count, the salt, the
// LSN, the length, the checksum): its frames are replayed up to the first
// whose salt or checksum fails. A header of any other version is refused
// as damage.
#pragma once

#include <atomic>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/storage/pager/zdsrBufferManager_Transaction.h"

ZD_DECLARE_EXCEPTION(Ezd1xJournalEngineException, EzdBaseJournalEngineException);

class TzdosFile;
class TzdPosixFile;
class TzdJournalLog;

inline constexpr uint32_t kzdJournalPlainHeaderSize = 12;
inline constexpr uint32_t kzdJournalHeaderSize = 48;
inline constexpr uint32_t kzdJournalFrameHeaderSize = 40;
inline constexpr uint32_t kzdJournalRecordHeaderSize = 268;
inline constexpr uint32_t kzdJournalVersion = 2;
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
  NotAJournal,  // neither the signature nor a valid frame
  Incomplete,   // never finished, or a header torn while the journal started again: nothing to replay
  Damaged,      // a header that fails its checksum (or of another version) with a valid frame behind it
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
  // Where the fields of a frame header lie, by version.
  struct TFrameForm {
    uint32_t HeaderBytes = 0;
    size_t Length = 0;
    size_t Checksum = 0;
    bool Numbered = false;  // carries a sequence number
  };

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
  // grows a table by no more), and how far into each table they reach.
  // The reach is the end of the image lying furthest out, and its block.
  using TReach = std::map<std::string, std::pair<uint64_t, uint32_t>>;
  const std::map<std::string, uint64_t>& GetImageBytes() const { return jrImageBytes; }
  const TReach& GetReach() const { return jrReach; }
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
  // Reads the frame at the reading place: true when its signature, length
  // and checksum hold (and, with aSalt, its salt and sequence are the
  // ones given); its records' damage goes to aDamage, their images to
  // aBytes and aReach.
  bool TakeFrame(const uint64_t* aSalt, uint64_t aSequence, TDamage& aDamage, std::map<std::string, uint64_t>& aBytes,
                 TReach& aReach);
  // Checks the frames from the first, up to the first invalid one.
  void ScanFrames(uint64_t aSalt);
  // The form of the valid frame that lies where the first frame goes
  // (whatever its salt), with its salt and sequence number (0 in the
  // unnumbered form), or nil: the journal behind a header that fails is
  // not empty, and that frame tells what the header held.
  const TFrameForm* FirstValidFrame(uint64_t& aSalt, uint64_t& aSequence);

  uint64_t jrSize;
  TReadAt jrReadAt;
  uint64_t jrChunkBytes;
  std::vector<uint8_t> jrBuffer;
  size_t jrHead = 0;  // bytes of the buffer taken
  size_t jrTail = 0;  // bytes of the buffer read
  uint64_t jrAt = 0;  // where the next byte taken lies in the journal
  uint64_t jrTo = 0;
  bool jrFramed = false;
  const TFrameForm* jrForm = nullptr;
  uint8_t jrKind = kzdJournalAfterImage;  // of the images replayed
  uint64_t jrFrameEnd = 0;                // of the frame whose records are read
  int64_t jrLSN = 0;
  std::map<std::string, uint64_t> jrImageBytes;
  TReach jrReach;
};

// The chunk a recovery reads journals in (1 MB unless set; tests set small
// ones so that frames and records straddle chunks).
void zdSetJournalReadChunkBytes(uint64_t aBytes);
uint64_t zdGetJournalReadChunkBytes();

// What a folder's journal holds of its open table files since its last
// checkpoint: for each block, where in the journal the latest committed
// image lies (the after image of the last frame that has one). A table
// file reads the blocks the index holds from the journal, not from the
// file, whose copy is older; the checkpoint, or the file's close, writes
// the images into the files and lets them go. Shared by the journal and
// the files it holds blocks of, which read through it without the
// journal's locks: every journal read is checked afterwards against the
// index's generation, which rises whenever images leave it (before the
// journal may be written over), and made again from the start when it
// rose. Its lock is a leaf.
class TzdJournalIndex {
 public:
  struct TImage {
    TzdPosixFile* File = nullptr;
    TzdBlockNumber Block = 0;
    uint32_t Bytes = 0;
    uint64_t Offset = 0;  // of the image in the journal
  };
  // Reads the file itself (into the caller's buffer); answers the bytes
  // read, or raises.
  using TReadFile = std::function<size_t()>;

  TzdJournalIndex(TzdJournalLog* aLog, std::shared_ptr<TzdosFile> aJournal);

  // Reads [aOffset, aOffset + aCount) of aFile into aBuffer: the file
  // through aReadFile, then over it the parts of the blocks the index
  // holds, from the journal. 0 and the bytes read in aDone, or the error
  // of a journal read.
  int Read(TzdPosixFile* aFile, void* aBuffer, size_t aCount, uint64_t aOffset, const TReadFile& aReadFile,
           size_t& aDone);
  // aImages become the latest images of their blocks (under the buffer
  // manager's padlock, once their commit stands).
  void Publish(const std::vector<TImage>& aImages);
  // The images held (of aOnly, unless nil), by file and block.
  std::vector<TImage> Images(TzdPosixFile* aOnly = nullptr) const;
  bool Holds(TzdPosixFile* aFile) const;
  bool IsEmpty() const;
  // Lets the images of aOnly (every image when nil) go.
  void Forget(TzdPosixFile* aOnly);
  // The journal goes: nothing is read from it any more.
  void Detach();
  // aFile closes: its images are written into it (by the journal) and
  // let go.
  void FileClosing(TzdPosixFile* aFile);

 private:
  struct TTable {
    uint32_t BlockBytes = 0;
    std::unordered_map<TzdBlockNumber, uint64_t> Images;
  };

  mutable TzdRankedMutex jiLock{kzdLockRankLeaf};
  TzdJournalLog* jiLog = nullptr;
  std::shared_ptr<TzdosFile> jiJournal;
  uint64_t jiGeneration = 0;
  std::unordered_map<TzdPosixFile*, TTable> jiTables;
};

// The journal file of a folder, shared by every commit of the folder.
class TzdJournalLog {
 public:
  // aFolder with a trailing "/"; aName: the file's name in it. The buffer
  // manager's padlock keeps commits out of the last part of a checkpoint
  // (nil: none).
  TzdJournalLog(TzdBufferManager* aBufferManager, const std::u16string& aFolder, const std::string& aName,
                uint64_t aCheckpointBytes);
  // Checkpoints and removes the file when nothing failed; else the file
  // stays for the next open. The files the journal holds blocks of are
  // closed first, or keep theirs open until the checkpoint.
  ~TzdJournalLog();
  TzdJournalLog(const TzdJournalLog&) = delete;
  TzdJournalLog& operator=(const TzdJournalLog&) = delete;

  // Makes the file, with its header on the device and its name in the
  // folder.
  void Create();
  // Stamps the salt, the sequence number and the checksum into a frame,
  // writes it at the end and answers its end, and the epoch it belongs to
  // (each checkpoint starts a new one). 15443 in the fatal state.
  uint64_t Append(std::vector<uint8_t>& aFrame, uint64_t& aEpoch);
  // A frame streamed in parts (under the buffer manager's padlock, one at
  // a time): BeginFrame answers where it starts (15443 in the fatal
  // state); WriteFramePart writes record bytes at aAt; EndFrame writes the
  // last records (aTail, which ends the frame) and then the header
  // (aHeader, kzdJournalFrameHeaderSize bytes, salt, sequence and checksum
  // stamped here from aRecordsChecksum, the checksum of every record byte)
  // and answers the frame's end and epoch; AbandonFrame forgets a frame
  // that will not end (its bytes lie past the end and are written over).
  uint64_t BeginFrame();
  void WriteFramePart(uint64_t aAt, std::span<const uint8_t> aBytes);
  uint64_t EndFrame(uint64_t aStart, std::span<uint8_t> aHeader, std::span<const uint8_t> aTail,
                    uint32_t aRecordsChecksum, uint64_t& aEpoch);
  void AbandonFrame();
  // Returns once everything of epoch aEpoch up to aEnd is on the device
  // (group commit: by a sync under way that carries it, or by one of its
  // own beside those under way); at once when a checkpoint ended that
  // epoch.
  void MakeDurable(uint64_t aEpoch, uint64_t aEnd);
  // The images of a frame whose commit stands (under the buffer manager's
  // padlock): the index answers for their blocks from now on.
  void Publish(const std::vector<TzdJournalIndex::TImage>& aImages);
  // Takes back the last frame (aStart to aEnd) when nothing was appended
  // after it: its header is zeroed, on the device too when a sync may have
  // taken it there. False when it cannot be (the caller then retires it as
  // failed).
  bool Withdraw(uint64_t aEpoch, uint64_t aStart, uint64_t aEnd);
  // A frame's commit reached its commit point (aDurable) or never will;
  // answers whether a checkpoint is due.
  bool Retire(bool aDurable);
  // Writes every image the journal holds into its table file, syncs them
  // and starts the journal again (see the head of the file); without
  // aWait it gives way to a checkpoint under way. True when the journal is
  // empty afterwards. Failures set the fatal state and raise.
  bool Checkpoint(bool aWait = true);
  // The images of aFile are written into it and synced, and leave the
  // index (its close).
  void WriteBack(TzdPosixFile* aFile);

  // The largest frame built whole in memory, and the parts a larger one is
  // streamed in (1 MB unless set; a record larger than a part is a part of
  // its own).
  void SetChunkBytes(uint64_t aBytes) { jlChunkBytes = std::max<uint64_t>(aBytes, kzdJournalMinChunkBytes); }
  uint64_t GetChunkBytes() const { return jlChunkBytes; }
  uint64_t GetCheckpointBytes() const { return jlCheckpointBytes; }
  // The most of the journal a checkpoint reads at a time (8 MB unless set;
  // an image larger than that is read alone), and the most it gathers in
  // block order before writing (64 MB unless set: this sets both).
  void SetCopyStretchBytes(uint64_t aBytes) {
    jlCopyStretchBytes = aBytes;
    jlCopyWindowBytes = aBytes;
  }
  void SetCopyWindowBytes(uint64_t aBytes) { jlCopyWindowBytes = aBytes; }

  // Statistics: syncs of the journal, frames appended, checkpoints, the
  // bytes the journal holds now, and the time checkpoints took (the part
  // commits waited for apart).
  uint64_t GetSyncCount() const;
  uint64_t GetFrameCount() const;
  uint64_t GetCheckpointCount() const;
  uint64_t GetEnd() const;
  uint64_t GetCheckpointMicroseconds() const;
  uint64_t GetCheckpointHoldMicroseconds() const;
  const std::string& GetPath() const { return jlPath; }
  const std::u16string& GetFolderName() const { return jlFolderName; }
  TzdJournalIndex& GetIndex() const { return *jlIndex; }

 private:
  [[noreturn]] void Fail(int32_t aCode, int aError, const char16_t* aWhat);
  // A failure that leaves the journal as it is (a table file's): the
  // fatal state, and the exception passes on.
  void Failed();
  void WriteHeader();
  void NewSalt();
  // Writes aBytes at aAt (a failure is fatal); the file may grow by it.
  void WriteFrameBytes(uint64_t aAt, std::span<const uint8_t> aBytes);
  // The frame's salt, sequence number and checksum, under the lock.
  void Seal(uint8_t* aHeader, uint32_t aRecordsChecksum, uint64_t aRecordsBytes);
  // Writes the images the index holds below aLimit (durable) into their
  // files, those already written at the same place left out; the files
  // written go to aWritten.
  struct TCopiedImage {
    TzdPosixFile* File;
    TzdBlockNumber Block;
    uint64_t Offset;
  };
  // In file and block order, one per block.
  using TCopied = std::vector<TCopiedImage>;
  void CopyImages(const std::vector<TzdJournalIndex::TImage>& aImages, uint64_t aLimit, TCopied& aCopied,
                  std::vector<TzdPosixFile*>& aWritten);
  // The images of aImages below aLimit not written from the same place
  // before (aCopied), the latest of each block, in file and block order.
  static std::vector<const TzdJournalIndex::TImage*> DueImages(const std::vector<TzdJournalIndex::TImage>& aImages,
                                                               uint64_t aLimit, const TCopied& aCopied);
  // An image of a window and its place in the window buffer.
  struct TWindowSlot {
    const TzdJournalIndex::TImage* Image;
    size_t At;
  };
  // Reads a window's images from the journal, each into its place in aRoom.
  void ReadWindow(std::vector<TWindowSlot> aWindow, uint8_t* aRoom);
  // Writes a window's images from aRoom to their files, a run of
  // consecutive blocks in one write; what it wrote goes to aWrittenNow, the
  // files to aWritten.
  static void WriteWindow(const std::vector<TWindowSlot>& aWindow, const uint8_t* aRoom, TCopied& aWrittenNow,
                          std::vector<TzdPosixFile*>& aWritten);
  // Syncs aFiles and empties the list.
  static void SyncFiles(std::vector<TzdPosixFile*>& aFiles);
  // The journal starts again, empty, under a new salt.
  void Reset();
  bool IsFailed() const;

  TzdBufferManager* jlBufferManager;
  std::u16string jlFolderName;
  std::string jlFolder;
  std::string jlPath;
  uint64_t jlCheckpointBytes;
  uint64_t jlChunkBytes = uint64_t{1} << 20;
  uint64_t jlCopyStretchBytes = uint64_t{8} << 20;
  uint64_t jlCopyWindowBytes = uint64_t{64} << 20;
  // The checkpoint's buffers (CopyImages, under the checkpoint lock): they
  // only grow and are kept from one checkpoint to the next, since memory
  // the process takes anew is faulted in page by page at every use. Never
  // cleared: every byte used is read or copied first.
  // A checkpoint that used less than a quarter of a buffer gives it back
  // (TrimCopyBuffers): a large commit's checkpoint leaves no large buffer
  // behind once checkpoints are small again.
  struct TCopyBuffer {
    std::unique_ptr<uint8_t[]> Bytes;
    size_t Size = 0;
    size_t Used = 0;  // the most a checkpoint asked for since the last trim
    uint8_t* Room(size_t aSize) {
      Used = std::max(Used, aSize);
      if (aSize > Size) {
        Bytes.reset();
        Size = 0;
        Bytes = std::make_unique_for_overwrite<uint8_t[]>(aSize);
        Size = aSize;
      }
      return Bytes.get();
    }
    void Trim() {
      if (Used < Size / 4) {
        Bytes.reset();
        Size = 0;
      }
      Used = 0;
    }
  };
  void TrimCopyBuffers() {
    jlWindowBuffer.Trim();
    jlSpanBuffer.Trim();
  }
  TCopyBuffer jlWindowBuffer, jlSpanBuffer;
  std::shared_ptr<TzdosFile> jlFile;
  std::shared_ptr<TzdJournalIndex> jlIndex;
  // One checkpoint (or close of a file) at a time; taken before the buffer
  // manager's padlock.
  TzdRankedMutex jlCheckpointLock{kzdsrLockRankJournalCheckpoint};
  mutable TzdRankedMutex jlLock{kzdsrLockRankJournalLog};
  std::condition_variable_any jlSynced;
  uint64_t jlSalt = 0;
  uint64_t jlEpoch = 1;     // one per run of frames between checkpoints
  uint64_t jlSequence = 1;  // of the next frame
  uint64_t jlEnd = 0;       // bytes written
  uint64_t jlDurable = 0;   // bytes on the device
  // Syncs under way, and the end of the frames the latest of them carries.
  static constexpr int kMaxSyncsInFlight = 4;
  int jlSyncsInFlight = 0;
  uint64_t jlSyncingTo = 0;
  // The file is no longer trusted. Atomic: a failing checkpoint copy sets it
  // without the log's lock while commits read it under the lock.
  std::atomic<bool> jlFailed{false};
  bool jlStreaming = false; // a frame is between BeginFrame and its end
  uint64_t jlSyncs = 0;
  uint64_t jlFrames = 0;
  uint64_t jlCheckpoints = 0;
  uint64_t jlCheckpointMicros = 0;
  uint64_t jlCheckpointHoldMicros = 0;
};

// Journal types: before and after images (0), after images (1), before
// images (2). Every class records after images, since the commit is
// durable at the journal's sync and the table files follow at the
// checkpoint; the type says whether before images are kept too.
class Tzd1xJournalEngine : public TzdBaseJournalEngine {
 public:
  ZD_DECLARE_CLASS(Tzd1xJournalEngine, TzdBaseJournalEngine)
  explicit Tzd1xJournalEngine(const std::u16string& aFileName);
  // A frame appended and never retired is retired here; a checkpoint that
  // falls due runs here (after the commit point).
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
  bool KeepsBlocksOf(TzdBaseFile* aFile) const override;
  void Publish() override;
  void Withdraw() override;

 protected:
  // A record; an after image's place in the frame is noted for the index.
  void AddRecord(TzdBaseFile* aFile, TzdBlockNumber aBlock, uint8_t aKind, const void* aImage);
  void AddImages(TzdBaseTransaction* aTrans, TzdReadOnlyBlock* aBlock);
  // aContent in the form the file holds it (enciphered for an enciphered
  // file, as the file will hold it). aCookie: what the block's encryption
  // engine returned when it was read (nil: none); the after image's cookie
  // is kept for the block's entry (aEntry), which takes it when the commit
  // stands.
  const void* StoredForm(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber, const std::vector<uint8_t>* aCookie,
                         const void* aContent, bool aAfter, TzdReadOnlyBlock* aEntry);

  // Makes room for aBytes more in jeFrame: a full chunk goes to the
  // journal first (the frame is streamed from then on).
  void RoomFor(size_t aBytes);
  void AbandonStream();
  // Where the next byte added to jeFrame lies in the frame.
  uint64_t FramePosition() const;

  // An after image noted for the index: its place in the frame.
  struct TNoted {
    TzdPosixFile* File = nullptr;
    TzdBlockNumber Block = 0;
    uint32_t Bytes = 0;
    uint64_t Position = 0;
  };

  TzdJournalLog* jeLog = nullptr;
  // The frame (its header first) while nothing is streamed, then the
  // records not yet written.
  std::vector<uint8_t> jeFrame;
  bool jeStreaming = false;
  uint64_t jeStreamed = 0;        // record bytes written
  uint32_t jeStreamedChecksum = 0;  // of those bytes
  uint32_t jeRecords = 0;
  TzdLSN jeLSN = 0;
  uint64_t jeEpoch = 0;
  uint64_t jeStart = 0;
  uint64_t jeEnd = 0;
  bool jeInFlight = false;
  bool jeCommitted = false;
  std::vector<uint8_t> jeCoded;
  // The table checksums and the cookies as the files will hold them once
  // the commit stands.
  std::map<TzdBaseFile*, std::vector<uint8_t>> jeChecksums;
  std::vector<std::pair<TzdReadOnlyBlock*, std::vector<uint8_t>>> jeCookies;
  std::vector<TNoted> jeNoted;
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
// with journals is refused before anything changes. Files being built
// (zdfaBuilding) are left out: they are not tables yet.
using TzdFolderJournalFactory = std::function<TzdBaseJournalEngine*(TzdBaseTransaction* aTrans)>;
void zdSetFolderJournal(TzdBufferManager* aBufferManager, const std::u16string& aFolder,
                        TzdFolderJournalFactory aCreate);
