/*
 * Turns a stored name into an open, read-only file below one folder, or an error. The name is
 * first cleaned by text alone, and only the cleaned form goes on. Then the installed file system
 * decides the way: the POSIX one is asked directly through realpath, open and fstat, another one
 * through GetInfo and Open of the TzdosFileSystem interface. The direct way compares paths only
 * after both have been resolved, so its steps have to stay in this order.
 */
#include "platform/os/zdosFileInFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/os/zdosDescriptor.h"

namespace {

// A file opened for reading only; everything that would change it answers
// EBADF.
class TReadOnlyFile final : public TzdosFile {
 public:
  explicit TReadOnlyFile(int aFd) : rofFd(aFd) {}
  ~TReadOnlyFile() override {
    if (rofFd >= 0) ::close(rofFd);
  }

  int ReadAt(void* aBuffer, size_t aCount, uint64_t aOffset, size_t& aDone) override {
    aDone = 0;
    if (rofFd < 0) return EBADF;
    // Such an offset does not fit the signed offsets the system works with. It lies past the end
    // of any file, so the answer is that of the end: 0 with aDone 0.
    if (aOffset > static_cast<uint64_t>(LLONG_MAX)) return 0;
    return zdosReadAtDescriptor(rofFd, aBuffer, aCount, aOffset, aDone);
  }
  int WriteAt(const void*, size_t, uint64_t, size_t& aDone) override {
    aDone = 0;
    return EBADF;
  }
  int DataSync() override { return EBADF; }
  int GetSize(uint64_t& aSize) override { return zdosDescriptorSize(rofFd, aSize); }
  int Truncate(uint64_t) override { return EBADF; }
  int Allocate(uint64_t, uint64_t) override { return EBADF; }
  int Lock(uint64_t, uint64_t, TzdosLockKind, bool) override { return EBADF; }
  int Unlock(uint64_t, uint64_t) override { return EBADF; }
  int Close() override {
    if (rofFd < 0) return EBADF;
    const int fd = rofFd;
    // The member is cleared before the close, so the destructor and a second Close leave the
    // number alone, also when this close fails.
    rofFd = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int rofFd = -1;
};

int RealPath(const std::string& aPath, std::string& aResolved) {
  char* resolved = ::realpath(aPath.c_str(), nullptr);
  if (resolved == nullptr) return errno;
  aResolved = resolved;
  std::free(resolved);
  return 0;
}

// Both paths must be resolved already, since the test is on text. The byte after the folder has to
// be a "/": "/data/tab2/x" is not below "/data/tab". The folder itself does not count as below,
// and "/" has its own case because it ends in the separator already.
bool IsBelow(const std::string& aPath, const std::string& aFolder) {
  if (aFolder == "/") return aPath.size() > 1 && aPath[0] == '/';
  return aPath.size() > aFolder.size() + 1 && aPath.compare(0, aFolder.size(), aFolder) == 0 &&
         aPath[aFolder.size()] == '/';
}

int OpenOnSystem(const std::string& aFolder, const std::string& aRelative, std::unique_ptr<TzdosFile>& aFile) {
  std::string folder;
  if (int e = RealPath(aFolder.empty() ? std::string(".") : aFolder, folder); e != 0) return e;
  std::string path;
  if (int e = RealPath(folder + "/" + aRelative, path); e != 0) return e;
  if (!IsBelow(path, folder)) return EACCES;
  int fd = -1;
  do {
    // O_NONBLOCK: a FIFO put in the name's place must not hang the open.
    fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  // The path was resolved just before, so ELOOP here means that its last part has become a link
  // since; it is answered like a name that leads out.
  if (fd < 0) return errno == ELOOP ? EACCES : errno;
  int e = 0;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    e = errno;
  } else if (!S_ISREG(st.st_mode)) {
    e = EACCES;
  } else {
    // A part of the path may have been swapped for a link between the
    // resolution and the open: what the descriptor names must still lie
    // below the folder.
    std::string opened;
    if (RealPath("/proc/self/fd/" + std::to_string(fd), opened) == 0 && !IsBelow(opened, folder)) e = EACCES;
  }
  if (e != 0) {
    ::close(fd);
    return e;
  }
  aFile = std::make_unique<TReadOnlyFile>(fd);
  return 0;
}

int OpenOnTestSystem(TzdosFileSystem& aSystem, const std::string& aFolder, const std::string& aRelative,
                     std::unique_ptr<TzdosFile>& aFile) {
  std::string path = aFolder;
  while (!path.empty() && path.back() == '/') path.pop_back();
  size_t start = 0;
  // Asks about each leading part in turn: for "a/b" first the folder's "a", then its "a/b". The
  // last round sets start to one past the size, which ends the loop.
  while (start <= aRelative.size()) {
    size_t end = aRelative.find('/', start);
    if (end == std::string::npos) end = aRelative.size();
    path += "/" + aRelative.substr(start, end - start);
    TzdosFileInfo info;
    if (int e = aSystem.GetInfo(path, info); e != 0) return e;
    if (info.IsLink) return EACCES;
    if (end == aRelative.size() && info.IsDirectory) return EACCES;
    start = end + 1;
  }
  TzdosOpenOptions options;
  options.Access = TzdosFileAccess::Read;
  options.Share = TzdosFileShare::ReadWrite;
  options.Creation = TzdosFileCreation::OpenExisting;
  return aSystem.Open(path, options, aFile);
}

}  // namespace

// Works on the text alone and needs no folder. For example "a\.\b//c" becomes "a/b/c", while "."
// leaves nothing and answers ENOENT.
int zdosRelativeNameInFolder(const std::string& aName, std::string& aRelative) {
  aRelative.clear();
  if (aName.find('\0') != std::string::npos) return EINVAL;
  if (!aName.empty() && (aName[0] == '/' || aName[0] == '\\')) return EACCES;
  size_t start = 0;
  while (start <= aName.size()) {
    size_t end = aName.find_first_of("/\\", start);
    if (end == std::string::npos) end = aName.size();
    const std::string part = aName.substr(start, end - start);
    if (part == "..") {
      // Parts gathered before the ".." are dropped, so a refused name never leaves a usable
      // beginning in aRelative.
      aRelative.clear();
      return EACCES;
    }
    if (!part.empty() && part != ".") {
      if (!aRelative.empty()) aRelative += '/';
      aRelative += part;
    }
    start = end + 1;
  }
  return aRelative.empty() ? ENOENT : 0;
}

int zdosOpenInFolder(const std::string& aFolder, const std::string& aName, std::unique_ptr<TzdosFile>& aFile) {
  aFile.reset();
  std::string relative;
  if (int e = zdosRelativeNameInFolder(aName, relative); e != 0) return e;
  TzdosFileSystem& system = zdosFileSystem();
  if (&system == &zdosPosixFileSystem()) return OpenOnSystem(aFolder, relative, aFile);
  return OpenOnTestSystem(system, aFolder, relative, aFile);
}
