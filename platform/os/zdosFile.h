// Files of the operating-system layer: every file the engine touches is
// reached through a TzdosFileSystem, so that tests can hand the engine one
// that fails on purpose or loses power (zdosFileTesting.h).
//
// Results: every operation answers 0 or the system's error number (errno
// values), taken at the failing call. Paths are UTF-8 bytes with "/" as the
// separator.
//
// Share modes: a file opened with a share mode other than ReadWrite keeps
// other openers out as the share mode says, whether they are in this process
// or another one that uses this layer (open file description locks on bytes
// far beyond any data). An open that meets a conflicting opener fails with
// EBUSY and changes nothing; CreateAlways truncates only once the open has
// passed that check.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

enum class TzdosFileAccess : uint8_t { Read, Write, ReadWrite };
// What other openers may do while this one holds the file open.
enum class TzdosFileShare : uint8_t { None, Read, ReadWrite };
enum class TzdosFileCreation : uint8_t {
  OpenExisting,  // ENOENT when missing
  CreateAlways,  // created when missing, emptied when present
  CreateNew,     // EEXIST when present
};

struct TzdosOpenOptions {
  TzdosFileAccess Access = TzdosFileAccess::Read;
  TzdosFileShare Share = TzdosFileShare::ReadWrite;
  TzdosFileCreation Creation = TzdosFileCreation::OpenExisting;
  // Each write reaches the device before it returns (with write access only).
  bool WriteThrough = false;
  // The name goes as soon as the file is open; the data with the last close.
  bool DeleteOnClose = false;
};

enum class TzdosLockKind : uint8_t { Shared, Exclusive };

// One write of a batch (WriteAtMany): the buffer, its length and where it
// goes; Done and Error answer as WriteAt's aDone and result do.
struct TzdosWriteRequest {
  const void* Buffer = nullptr;
  size_t Count = 0;
  uint64_t Offset = 0;
  size_t Done = 0;
  int Error = 0;
};

// Byte ranges from this offset on are taken by the share-mode locks; ranges
// given to Lock must end below it.
inline constexpr uint64_t kzdosShareLockBase = 0x7FFFFFFF00000000ull;

// One open file. Transfers are positioned, so several threads may read and
// write one file at once (each on its own bytes).
class TzdosFile {
 public:
  TzdosFile() = default;
  TzdosFile(const TzdosFile&) = delete;
  TzdosFile& operator=(const TzdosFile&) = delete;
  // Closes the file when Close was not called; a failure then goes unseen.
  virtual ~TzdosFile() = default;

  // Reads up to aCount bytes at aOffset. aDone < aCount with result 0 only
  // at the end of the file.
  virtual int ReadAt(void* aBuffer, size_t aCount, uint64_t aOffset, size_t& aDone) = 0;
  // Writes aCount bytes at aOffset. aDone is how many reached the file, also
  // on failure; aDone < aCount with result 0 is a short write that the
  // system reported as such (no space left for the rest, for instance).
  virtual int WriteAt(const void* aBuffer, size_t aCount, uint64_t aOffset, size_t& aDone) = 0;
  // Writes each of aCount requests as WriteAt would, answering each in its
  // Done and Error; the requests' ranges must not overlap. A file that can
  // hand the system the whole batch at once does so (one call instead of
  // one per write); any other writes them one by one.
  virtual void WriteAtMany(TzdosWriteRequest* aWrites, size_t aCount) {
    for (size_t i = 0; i < aCount; ++i) {
      TzdosWriteRequest& w = aWrites[i];
      w.Error = WriteAt(w.Buffer, w.Count, w.Offset, w.Done);
    }
  }
  // Brings the data written so far, and the size, to the device. After a
  // failure the written data may be lost whatever a later call answers:
  // callers never retry it.
  virtual int DataSync() = 0;
  virtual int GetSize(uint64_t& aSize) = 0;
  // Sets the size: cut, or extended with zeros that take no space yet.
  virtual int Truncate(uint64_t aSize) = 0;
  // Takes the space of [aOffset, aOffset + aLength) on the device, extending
  // the file when the range ends beyond it; ENOSPC when the device is full.
  virtual int Allocate(uint64_t aOffset, uint64_t aLength) = 0;
  // Gives the space of [aOffset, aOffset + aLength) back to the device: the
  // range reads as zeros afterwards and the size stays. EOPNOTSUPP where
  // the file system cannot (the bytes are then left as they are).
  virtual int PunchHole(uint64_t aOffset, uint64_t aLength) {
    (void)aOffset;
    (void)aLength;
    return EOPNOTSUPP;
  }
  // Advisory lock of a byte range, held by this open file: EAGAIN when
  // another open file holds a conflicting lock and aWait is false.
  virtual int Lock(uint64_t aOffset, uint64_t aLength, TzdosLockKind aKind, bool aWait) = 0;
  virtual int Unlock(uint64_t aOffset, uint64_t aLength) = 0;
  // Closes the file (its locks go with it); further calls answer EBADF.
  virtual int Close() = 0;
};

struct TzdosFileInfo {
  bool IsDirectory = false;
  // No write permission bit is set, or the caller may not write it.
  bool IsReadOnly = false;
  // The name itself is a symbolic link (the rest describes its target).
  bool IsLink = false;
  uint64_t Size = 0;
  // Last change of the content, in seconds since 1970 (UTC).
  int64_t ModifyTime = 0;
};

struct TzdosVolumeInfo {
  std::string FileSystem;   // "ext4", "xfs", ...; empty when not known
  int64_t MaxFileSize = 0;  // largest file size in bytes; 0 = not known
  uint64_t FreeBytes = 0;   // space available to the caller
  uint64_t TotalBytes = 0;
};

class TzdosFileSystem {
 public:
  TzdosFileSystem() = default;
  TzdosFileSystem(const TzdosFileSystem&) = delete;
  TzdosFileSystem& operator=(const TzdosFileSystem&) = delete;
  virtual ~TzdosFileSystem() = default;

  virtual int Open(const std::string& aPath, const TzdosOpenOptions& aOptions, std::unique_ptr<TzdosFile>& aFile) = 0;
  // A new, empty file on the volume of the folder aFolder ("" = the current
  // one) that has no name: open for reading and writing, readable by this
  // user only (mode 0600), and gone with its last close, also when the
  // process dies. Where the file system cannot make a file without a name,
  // a file named aNamePrefix followed by six random characters is made and
  // its name removed at once. EOPNOTSUPP from a file system without them.
  virtual int OpenTemporary(const std::string& aFolder, const std::string& aNamePrefix,
                            std::unique_ptr<TzdosFile>& aFile) {
    (void)aFolder;
    (void)aNamePrefix;
    aFile.reset();
    return EOPNOTSUPP;
  }
  // Facts about a name, following links; ENOENT when it does not exist.
  virtual int GetInfo(const std::string& aPath, TzdosFileInfo& aInfo) = 0;
  // Renames a file; EEXIST when aTo exists (it is never replaced).
  virtual int Rename(const std::string& aFrom, const std::string& aTo) = 0;
  virtual int Unlink(const std::string& aPath) = 0;
  // Brings the entries of a folder (names created, renamed, removed) to the
  // device.
  virtual int SyncDirectory(const std::string& aPath) = 0;
  // The entry of aFolder whose name equals aName, letters A to Z compared
  // without case (an entry of exactly that name wins); ENOENT when none.
  virtual int FindName(const std::string& aFolder, const std::string& aName, std::string& aFound) = 0;
  // The names in a folder ("." and ".." left out), in no particular order.
  virtual int ListDirectory(const std::string& aFolder, std::vector<std::string>& aNames) {
    (void)aFolder;
    aNames.clear();
    return EOPNOTSUPP;
  }
  virtual int GetVolumeInfo(const std::string& aPath, TzdosVolumeInfo& aInfo) = 0;
  // The folder relative names start from ("/..." without a trailing "/").
  virtual int GetCurrentDirectory(std::string& aPath) = 0;
};

// The file system the engine uses: the POSIX one unless a test installed
// another.
TzdosFileSystem& zdosFileSystem();
// The one that calls the system.
TzdosFileSystem& zdosPosixFileSystem();
// Installs aFileSystem (nil: the POSIX one again) and answers the one it
// replaces. Files opened before keep working with the one that opened them.
TzdosFileSystem* zdosSetFileSystem(TzdosFileSystem* aFileSystem);

// The POSIX file system's way to OpenTemporary where the system cannot make
// unnamed files: a file made under a unique name (mode 0600) whose name is
// removed at once. Open to tests, which cannot pick the way otherwise.
int zdosPosixOpenNamedTemporary(const std::string& aFolder, const std::string& aNamePrefix,
                                std::unique_ptr<TzdosFile>& aFile);

// The system's text for an error number.
std::string zdosErrorText(int aError);

// The file system name and largest file size for a file system type number
// (statfs f_type); an empty name and 0 for types not in the table.
struct TzdosFileSystemKind {
  const char* Name = "";
  int64_t MaxFileSize = 0;
};
TzdosFileSystemKind zdosFileSystemKind(uint64_t aType);

// Letters A to Z compared without case, other bytes as they are.
bool zdosSameNameIgnoringCase(const std::string& a, const std::string& b);
