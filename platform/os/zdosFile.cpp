#include "platform/os/zdosFile.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/aio_abi.h>
#include <linux/falloc.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/os/zdosDescriptor.h"

namespace {

// The share-mode lock bytes: an opener holds a shared lock on the byte of
// each access it has and on the byte of each access it denies; it may open
// when no other opener holds the deny byte of an access it wants, nor the
// access byte of an access it denies. Each opener places its own bytes
// first and then looks for conflicts, so of two conflicting openers racing
// at most one succeeds (both may fail).
constexpr uint64_t kReadByte = kzdosShareLockBase + 0;
constexpr uint64_t kWriteByte = kzdosShareLockBase + 1;
constexpr uint64_t kDenyReadByte = kzdosShareLockBase + 2;
constexpr uint64_t kDenyWriteByte = kzdosShareLockBase + 3;

int SetLock(int aFd, short aType, uint64_t aOffset, uint64_t aLength, bool aWait) {
  struct flock fl {};
  fl.l_type = aType;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(aOffset);
  fl.l_len = static_cast<off_t>(aLength);
  fl.l_pid = 0;
  for (;;) {
    if (fcntl(aFd, aWait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return 0;
    int e = errno;
    if (e == EINTR && aWait) continue;
    return e == EACCES ? EAGAIN : e;
  }
}

// 0 when nobody else holds a lock on the byte, EBUSY when someone does.
int TestByte(int aFd, uint64_t aOffset) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(aOffset);
  fl.l_len = 1;
  fl.l_pid = 0;
  if (fcntl(aFd, F_OFD_GETLK, &fl) != 0) return errno;
  return fl.l_type == F_UNLCK ? 0 : EBUSY;
}

bool LocksUnsupported(int aError) { return aError == EINVAL || aError == ENOLCK || aError == EOPNOTSUPP; }

int TakeShareLocks(int aFd, const TzdosOpenOptions& aOptions) {
  bool read = aOptions.Access != TzdosFileAccess::Write;
  bool write = aOptions.Access != TzdosFileAccess::Read;
  bool denyRead = aOptions.Share == TzdosFileShare::None;
  bool denyWrite = aOptions.Share != TzdosFileShare::ReadWrite;
  const struct {
    bool Take;
    uint64_t Byte;
  } own[] = {{read, kReadByte}, {write, kWriteByte}, {denyRead, kDenyReadByte}, {denyWrite, kDenyWriteByte}};
  for (const auto& o : own) {
    if (!o.Take) continue;
    int e = SetLock(aFd, F_RDLCK, o.Byte, 1, false);
    // A file system without these locks cannot keep other openers out; the
    // file is still usable.
    if (e != 0) return LocksUnsupported(e) ? 0 : e;
  }
  const struct {
    bool Check;
    uint64_t Byte;
  } against[] = {{read, kDenyReadByte}, {write, kDenyWriteByte}, {denyRead, kReadByte}, {denyWrite, kWriteByte}};
  for (const auto& a : against) {
    if (!a.Check) continue;
    int e = TestByte(aFd, a.Byte);
    if (e != 0) return LocksUnsupported(e) ? 0 : e;
  }
  return 0;
}

class TPosixFile final : public TzdosFile {
 public:
  explicit TPosixFile(int aFd) : pfFd(aFd) {}
  ~TPosixFile() override {
    CloseBatchContext();
    if (pfFd >= 0) ::close(pfFd);
  }

  int ReadAt(void* aBuffer, size_t aCount, uint64_t aOffset, size_t& aDone) override {
    return zdosReadAtDescriptor(pfFd, aBuffer, aCount, aOffset, aDone);
  }

  int WriteAt(const void* aBuffer, size_t aCount, uint64_t aOffset, size_t& aDone) override {
    aDone = 0;
    if (pfFd < 0) return EBADF;
    while (aDone < aCount) {
      ssize_t n = ::pwrite(pfFd, static_cast<const char*>(aBuffer) + aDone, Chunk(aCount - aDone),
                           static_cast<off_t>(aOffset + aDone));
      if (n < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      if (n == 0) break;
      aDone += static_cast<size_t>(n);
    }
    return 0;
  }

  void WriteAtMany(TzdosWriteRequest* aWrites, size_t aCount) override {
    const size_t done = aCount > 1 && pfFd >= 0 ? SubmitWrites(aWrites, aCount) : 0;
    // What the batch left goes one by one.
    TzdosFile::WriteAtMany(aWrites + done, aCount - done);
  }

  int DataSync() override {
    if (pfFd < 0) return EBADF;
    // Never repeated: after a failed sync the kernel may have dropped the
    // data and a second call would answer success.
    return ::fdatasync(pfFd) == 0 ? 0 : errno;
  }

  int GetSize(uint64_t& aSize) override { return zdosDescriptorSize(pfFd, aSize); }

  int Truncate(uint64_t aSize) override {
    if (pfFd < 0) return EBADF;
    if (aSize > static_cast<uint64_t>(LLONG_MAX)) return EFBIG;
    for (;;) {
      if (::ftruncate(pfFd, static_cast<off_t>(aSize)) == 0) return 0;
      if (errno != EINTR) return errno;
    }
  }

  int Allocate(uint64_t aOffset, uint64_t aLength) override {
    if (pfFd < 0) return EBADF;
    if (aLength == 0) return 0;
    if (aOffset > static_cast<uint64_t>(LLONG_MAX) - aLength) return EFBIG;
    int e = ::posix_fallocate(pfFd, static_cast<off_t>(aOffset), static_cast<off_t>(aLength));
    if (e != EOPNOTSUPP && e != ENOSYS) return e;
    // No way to take the space ahead on this file system: at least set the
    // size.
    uint64_t size = 0;
    if (int s = GetSize(size); s != 0) return s;
    return size >= aOffset + aLength ? 0 : Truncate(aOffset + aLength);
  }

  int PunchHole(uint64_t aOffset, uint64_t aLength) override {
    if (pfFd < 0) return EBADF;
    if (aLength == 0) return 0;
    if (aOffset > static_cast<uint64_t>(LLONG_MAX) || aLength > static_cast<uint64_t>(LLONG_MAX) - aOffset) {
      return EINVAL;
    }
    for (;;) {
      if (::fallocate(pfFd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(aOffset),
                      static_cast<off_t>(aLength)) == 0) {
        return 0;
      }
      int e = errno;
      if (e == EINTR) continue;
      return e == ENOSYS ? EOPNOTSUPP : e;
    }
  }

  int Lock(uint64_t aOffset, uint64_t aLength, TzdosLockKind aKind, bool aWait) override {
    if (pfFd < 0) return EBADF;
    if (aLength == 0 || aOffset >= kzdosShareLockBase || aLength > kzdosShareLockBase - aOffset) return EINVAL;
    return SetLock(pfFd, aKind == TzdosLockKind::Shared ? F_RDLCK : F_WRLCK, aOffset, aLength, aWait);
  }

  int Unlock(uint64_t aOffset, uint64_t aLength) override {
    if (pfFd < 0) return EBADF;
    if (aLength == 0 || aOffset >= kzdosShareLockBase || aLength > kzdosShareLockBase - aOffset) return EINVAL;
    return SetLock(pfFd, F_UNLCK, aOffset, aLength, false);
  }

  int Close() override {
    if (pfFd < 0) return EBADF;
    CloseBatchContext();
    int fd = pfFd;
    pfFd = -1;
    // close is not repeated after EINTR: the descriptor is gone either way.
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  static size_t Chunk(size_t aLeft) { return aLeft > 0x40000000u ? 0x40000000u : aLeft; }

  // Hands the writes to the kernel in batches through the asynchronous I/O
  // interface: a buffered write is carried out inside the submitting call,
  // so a batch costs two system calls (submit, collect) where one by one
  // costs one per write, and every system call is dear where entering the
  // kernel switches page tables. Answers how many requests, from the first,
  // were carried out (and answered); the rest are left to the caller. A
  // kernel without the interface, or out of its contexts, gets none.
  size_t SubmitWrites(TzdosWriteRequest* aWrites, size_t aCount) {
    std::lock_guard<std::mutex> guard(pfBatchLock);
    if (!pfBatchTried) {
      pfBatchTried = true;
      if (::syscall(SYS_io_setup, kBatch, &pfBatch) != 0) pfBatch = 0;
    }
    size_t done = 0;
    while (pfBatch != 0 && done < aCount) {
      iocb blocks[kBatch];
      iocb* list[kBatch];
      size_t n = 0;
      for (; n < std::min(aCount - done, kBatch); ++n) {
        TzdosWriteRequest& w = aWrites[done + n];
        // A write the kernel may cut short, or past the largest offset, goes
        // one by one.
        if (w.Count != Chunk(w.Count) || w.Offset > static_cast<uint64_t>(LLONG_MAX) - w.Count) break;
        blocks[n] = iocb{};
        blocks[n].aio_data = n;
        blocks[n].aio_lio_opcode = IOCB_CMD_PWRITE;
        blocks[n].aio_fildes = static_cast<uint32_t>(pfFd);
        blocks[n].aio_buf = reinterpret_cast<uintptr_t>(w.Buffer);
        blocks[n].aio_nbytes = w.Count;
        blocks[n].aio_offset = static_cast<int64_t>(w.Offset);
        list[n] = &blocks[n];
        w.Done = 0;
        w.Error = EIO;
      }
      if (n == 0) return done;
      long submitted = ::syscall(SYS_io_submit, pfBatch, static_cast<long>(n), list);
      if (submitted <= 0) {
        // Out of kernel resources for now (the rest go one by one), or a
        // kernel that refuses the interface: it is not asked again.
        if (submitted < 0 && errno != EAGAIN && errno != EINTR) CloseBatchContext();
        return done;
      }
      io_event events[kBatch];
      long got = 0;
      while (got < submitted) {
        long r = ::syscall(SYS_io_getevents, pfBatch, submitted - got, submitted - got, events + got, nullptr);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += r;
      }
      for (long i = 0; i < got; ++i) {
        TzdosWriteRequest& w = aWrites[done + events[i].data];
        if (events[i].res < 0) {
          w.Error = static_cast<int>(-events[i].res);
          continue;
        }
        // The rest of a short write goes as WriteAt's would.
        w.Done = static_cast<size_t>(events[i].res);
        size_t more = 0;
        w.Error = w.Done < w.Count
                      ? WriteAt(static_cast<const char*>(w.Buffer) + w.Done, w.Count - w.Done, w.Offset + w.Done, more)
                      : 0;
        w.Done += more;
      }
      if (got < submitted) {
        // Answers lost: those writes keep EIO (the caller writes them again)
        // and the context, which may still hold them, goes.
        CloseBatchContext();
        return done + static_cast<size_t>(submitted);
      }
      done += static_cast<size_t>(submitted);
    }
    return done;
  }

  // Waits for anything the context still holds.
  void CloseBatchContext() {
    if (pfBatch != 0) ::syscall(SYS_io_destroy, pfBatch);
    pfBatch = 0;
  }

  static constexpr size_t kBatch = 64;

  int pfFd = -1;
  // A bare mutex outside the engine's lock order: this layer lies below the
  // engine and cannot use its ranked locks. It guards the file's batch
  // context inside the file's own calls, which call nothing out.
  std::mutex pfBatchLock;
  aio_context_t pfBatch = 0;
  bool pfBatchTried = false;
};

class TPosixFileSystem final : public TzdosFileSystem {
 public:
  int Open(const std::string& aPath, const TzdosOpenOptions& aOptions, std::unique_ptr<TzdosFile>& aFile) override {
    aFile.reset();
    if (aPath.empty()) return ENOENT;
    // Share locks are shared read locks, so every descriptor is readable.
    int flags = O_CLOEXEC | (aOptions.Access == TzdosFileAccess::Read ? O_RDONLY : O_RDWR);
    if (aOptions.WriteThrough && aOptions.Access != TzdosFileAccess::Read) flags |= O_DSYNC;
    bool created = false;
    int fd = -1;
    switch (aOptions.Creation) {
      case TzdosFileCreation::OpenExisting:
        fd = OpenRetrying(aPath, flags, 0);
        break;
      case TzdosFileCreation::CreateNew:
        fd = OpenRetrying(aPath, flags | O_CREAT | O_EXCL, 0666);
        created = fd >= 0;
        break;
      case TzdosFileCreation::CreateAlways:
        // Not O_TRUNC: an existing file is emptied only once the share
        // check has passed.
        for (int attempt = 0; fd < 0 && attempt < 8; ++attempt) {
          fd = OpenRetrying(aPath, flags | O_CREAT | O_EXCL, 0666);
          if (fd >= 0) {
            created = true;
            break;
          }
          if (errno != EEXIST) break;
          fd = OpenRetrying(aPath, flags, 0);
          if (fd < 0 && errno != ENOENT) break;
        }
        break;
    }
    if (fd < 0) return errno;

    int e = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
      e = errno;
    } else if (S_ISDIR(st.st_mode)) {
      e = EISDIR;
    }
    if (e == 0) e = TakeShareLocks(fd, aOptions);
    if (e == 0 && aOptions.Creation == TzdosFileCreation::CreateAlways && !created && st.st_size != 0 &&
        ::ftruncate(fd, 0) != 0) {
      e = errno;
    }
    if (e == 0 && aOptions.DeleteOnClose && ::unlink(aPath.c_str()) != 0) e = errno;
    if (e != 0) {
      if (created) ::unlink(aPath.c_str());
      ::close(fd);
      return e;
    }
    aFile = std::make_unique<TPosixFile>(fd);
    return 0;
  }

  int OpenTemporary(const std::string& aFolder, const std::string& aNamePrefix,
                    std::unique_ptr<TzdosFile>& aFile) override {
    aFile.reset();
    int fd = OpenRetrying(aFolder.empty() ? "." : aFolder, O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) {
      int e = errno;
      // A kernel or file system without unnamed files: EISDIR from kernels
      // that do not know the flag (they take it for a folder), EOPNOTSUPP or
      // EINVAL from file systems that cannot.
      if (e != EISDIR && e != EOPNOTSUPP && e != EINVAL) return e;
      return zdosPosixOpenNamedTemporary(aFolder, aNamePrefix, aFile);
    }
    aFile = std::make_unique<TPosixFile>(fd);
    return 0;
  }

  int GetInfo(const std::string& aPath, TzdosFileInfo& aInfo) override {
    aInfo = TzdosFileInfo{};
    struct stat lst {};
    if (::lstat(aPath.c_str(), &lst) != 0) return errno;
    aInfo.IsLink = S_ISLNK(lst.st_mode);
    struct stat st = lst;
    if (aInfo.IsLink && ::stat(aPath.c_str(), &st) != 0) return errno;
    aInfo.IsDirectory = S_ISDIR(st.st_mode);
    aInfo.IsReadOnly = (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(aPath.c_str(), W_OK) != 0;
    aInfo.Size = static_cast<uint64_t>(st.st_size);
    aInfo.ModifyTime = static_cast<int64_t>(st.st_mtim.tv_sec);
    return 0;
  }

  int Rename(const std::string& aFrom, const std::string& aTo) override {
    if (::renameat2(AT_FDCWD, aFrom.c_str(), AT_FDCWD, aTo.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int e = errno;
    if (e != EINVAL && e != ENOSYS) return e;
    // A file system without the no-replace rename: a new link never
    // replaces an existing name either.
    if (::link(aFrom.c_str(), aTo.c_str()) != 0) return errno;
    if (::unlink(aFrom.c_str()) != 0) {
      e = errno;
      ::unlink(aTo.c_str());
      return e;
    }
    return 0;
  }

  int Unlink(const std::string& aPath) override { return ::unlink(aPath.c_str()) == 0 ? 0 : errno; }

  int SyncDirectory(const std::string& aPath) override {
    int fd = ::open(aPath.empty() ? "." : aPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    int e = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    // Some file systems keep their folders in order without being asked.
    return e == EINVAL ? 0 : e;
  }

  int ListDirectory(const std::string& aFolder, std::vector<std::string>& aNames) override {
    aNames.clear();
    DIR* dir = ::opendir(aFolder.empty() ? "." : aFolder.c_str());
    if (dir == nullptr) return errno;
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      std::string name = entry->d_name;
      if (name != "." && name != "..") aNames.push_back(std::move(name));
    }
    int e = errno;
    ::closedir(dir);
    return e;
  }

  int FindName(const std::string& aFolder, const std::string& aName, std::string& aFound) override {
    aFound.clear();
    DIR* dir = ::opendir(aFolder.empty() ? "." : aFolder.c_str());
    if (dir == nullptr) return errno;
    bool found = false;
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(dir);
      if (entry == nullptr) break;
      std::string name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (name == aName) {
        aFound = name;
        found = true;
        break;
      }
      // Of several names that differ in case only, the same one every time.
      if (zdosSameNameIgnoringCase(name, aName) && (!found || name < aFound)) {
        aFound = name;
        found = true;
      }
    }
    int e = errno;
    ::closedir(dir);
    if (e != 0) return e;
    return found ? 0 : ENOENT;
  }

  int GetVolumeInfo(const std::string& aPath, TzdosVolumeInfo& aInfo) override {
    aInfo = TzdosVolumeInfo{};
    struct statfs st {};
    if (::statfs(aPath.empty() ? "." : aPath.c_str(), &st) != 0) return errno;
    TzdosFileSystemKind kind = zdosFileSystemKind(static_cast<uint64_t>(st.f_type));
    aInfo.FileSystem = kind.Name;
    aInfo.MaxFileSize = kind.MaxFileSize;
    aInfo.FreeBytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
    aInfo.TotalBytes = static_cast<uint64_t>(st.f_blocks) * static_cast<uint64_t>(st.f_bsize);
    return 0;
  }

  int GetCurrentDirectory(std::string& aPath) override {
    aPath.clear();
    std::string buf(4096, '\0');
    for (;;) {
      if (::getcwd(buf.data(), buf.size()) != nullptr) {
        aPath = buf.c_str();
        return 0;
      }
      if (errno != ERANGE || buf.size() > (1u << 20)) return errno;
      buf.resize(buf.size() * 2);
    }
  }

 private:
  static int OpenRetrying(const std::string& aPath, int aFlags, mode_t aMode) {
    for (;;) {
      int fd = ::open(aPath.c_str(), aFlags, aMode);
      if (fd >= 0 || errno != EINTR) return fd;
    }
  }
};

std::atomic<TzdosFileSystem*> gFileSystem{nullptr};

}  // namespace

int zdosPosixOpenNamedTemporary(const std::string& aFolder, const std::string& aNamePrefix,
                                std::unique_ptr<TzdosFile>& aFile) {
  aFile.reset();
  if (aNamePrefix.find('/') != std::string::npos) return EINVAL;
  std::string path = aFolder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += aNamePrefix;
  path += "XXXXXX";
  std::vector<char> name(path.begin(), path.end());
  name.push_back('\0');
  // mkostemp makes the file with mode 0600 under a name nobody else holds.
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  if (::unlink(name.data()) != 0) {
    int e = errno;
    ::close(fd);
    return e;
  }
  aFile = std::make_unique<TPosixFile>(fd);
  return 0;
}

TzdosFileSystem& zdosPosixFileSystem() {
  static TPosixFileSystem fileSystem;
  return fileSystem;
}

TzdosFileSystem& zdosFileSystem() {
  TzdosFileSystem* fs = gFileSystem.load(std::memory_order_acquire);
  return fs != nullptr ? *fs : zdosPosixFileSystem();
}

TzdosFileSystem* zdosSetFileSystem(TzdosFileSystem* aFileSystem) {
  TzdosFileSystem* old = gFileSystem.exchange(aFileSystem, std::memory_order_acq_rel);
  return old != nullptr ? old : &zdosPosixFileSystem();
}

std::string zdosErrorText(int aError) {
  char buf[256];
  const char* text = strerror_r(aError, buf, sizeof buf);
  return text != nullptr ? text : "";
}

TzdosFileSystemKind zdosFileSystemKind(uint64_t aType) {
  constexpr int64_t kLargest = INT64_MAX;
  static const struct {
    uint64_t Type;
    TzdosFileSystemKind Kind;
  } kKinds[] = {
      {0xEF53, {"ext4", 17592186044415}},  // 16 TiB - 1 with 4 KB blocks
      {0x58465342, {"xfs", kLargest}},       {0x9123683E, {"btrfs", kLargest}},
      {0x01021994, {"tmpfs", kLargest}},     {0x2FC12FC1, {"zfs", kLargest}},
      {0xF2F52010, {"f2fs", 4329327034368}},  // 3.94 TiB
      {0x5346544E, {"ntfs", kLargest}},      {0x2011BAB0, {"exfat", kLargest}},
      {0x4D44, {"vfat", 4294967295}},  // 4 GiB - 1
      {0x858458F6, {"ramfs", kLargest}},     {0x9660, {"iso9660", 0}},
  };
  for (const auto& k : kKinds) {
    if (k.Type == aType) return k.Kind;
  }
  return {};
}

bool zdosSameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y + 32);
    if (x != y) return false;
  }
  return true;
}
