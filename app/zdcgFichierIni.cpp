/*
 * Holds a settings text as decoded lines, searches them anew for each lookup or change, and moves
 * the text between memory and disk. Reading a file fills the lines through Charge; lookups and
 * changes go through Cherche, which hands back line indexes; saving turns the lines into bytes
 * with Octets before Remplace swaps the file. The lines are the sole store, so there is no parsed
 * index that a change could leave stale.
 */
#include "app/zdcgFichierIni.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/zdcgMessages.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"

namespace {

// Names are folded under the French locale, code point by code point.
constexpr uint32_t kFrancais = 0x040C;

std::u16string Plie(std::u16string_view aText) { return zdWideLCMapString(aText, kFrancais, kzdLcmapUpperCase); }

bool EstBlanc(char16_t aChar) { return aChar == u' ' || aChar == u'\t'; }

std::u16string_view Rogne(std::u16string_view aText) {
  while (!aText.empty() && EstBlanc(aText.front())) aText.remove_prefix(1);
  while (!aText.empty() && EstBlanc(aText.back())) aText.remove_suffix(1);
  return aText;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool EstUtf8(std::string_view aBytes) {
  size_t i = 0;
  while (i < aBytes.size()) {
    const auto b = static_cast<uint8_t>(aBytes[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    int follow = 0;
    uint32_t min = 0, code = 0;
    if ((b & 0xE0) == 0xC0) {
      follow = 1, min = 0x80, code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
      follow = 2, min = 0x800, code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
      follow = 3, min = 0x10000, code = b & 0x07;
    } else {
      return false;
    }
    // The lead byte and its followers must all fit: "E2 82" at the end has 2 bytes left but needs
    // 3, so 2 <= 2 refuses it. This also keeps the loop below within the text.
    if (aBytes.size() - i <= static_cast<size_t>(follow)) return false;
    for (int k = 1; k <= follow; ++k) {
      const auto c = static_cast<uint8_t>(aBytes[i + static_cast<size_t>(k)]);
      if ((c & 0xC0) != 0x80) return false;
      code = (code << 6) | (c & 0x3F);
    }
    // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80.
    if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += static_cast<size_t>(follow) + 1;
  }
  return true;
}

// "[name]" (blanks around allowed): the name, trimmed.
bool EstSection(std::u16string_view aLine, std::u16string_view& aName) {
  const std::u16string_view line = Rogne(aLine);
  if (line.size() < 2 || line.front() != u'[') return false;
  // The first "]" closes the name and what follows it on the line is ignored: "[ Base ] x" names
  // "Base".
  const size_t close = line.find(u']');
  if (close == std::u16string_view::npos) return false;
  aName = Rogne(line.substr(1, close - 1));
  return true;
}

bool EstCommentaire(std::u16string_view aLine) {
  const std::u16string_view line = Rogne(aLine);
  return line.empty() || line.front() == u';' || line.front() == u'#';
}

// "key=value": the key, trimmed.
bool EstCle(std::u16string_view aLine, std::u16string_view& aKey, std::u16string_view& aValue) {
  if (EstCommentaire(aLine)) return false;
  const size_t equal = aLine.find(u'=');
  if (equal == std::u16string_view::npos) return false;
  aKey = Rogne(aLine.substr(0, equal));
  aValue = Rogne(aLine.substr(equal + 1));
  // A line such as "=5" has no key and is refused; SectionExiste relies on this when it searches
  // with an empty key.
  return !aKey.empty();
}

// What a written name or value may hold: one line, no control character.
std::u16string SurUneLigne(std::u16string_view aText) {
  std::u16string text(aText);
  for (char16_t& c : text) {
    if (c < 0x20 || c == 0x7F) c = u' ';
  }
  return text;
}

std::u16string Raison(int aError) { return zdUtf8ToUtf16(std::strerror(aError)); }

// Closes a descriptor once.
class TDescripteur {
 public:
  explicit TDescripteur(int aFd) : dFd(aFd) {}
  ~TDescripteur() {
    if (dFd >= 0) ::close(dFd);
  }
  TDescripteur(const TDescripteur&) = delete;
  TDescripteur& operator=(const TDescripteur&) = delete;
  int Get() const { return dFd; }
  // The descriptor is forgotten before close is called, so the destructor cannot close the same
  // number again, even when close reports an error.
  int Ferme() {
    const int fd = dFd;
    dFd = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

 private:
  int dFd = -1;
};

int EcritTout(int aFd, const std::string& aBytes) {
  size_t done = 0;
  while (done < aBytes.size()) {
    const ssize_t n = ::write(aFd, aBytes.data() + done, aBytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write that takes nothing is turned into an error, since the loop might otherwise not end.
    if (n == 0) return EIO;
    done += static_cast<size_t>(n);
  }
  return 0;
}

// Writes aBytes to a new file in aFolder and renames it to aPath: 0 or the
// error number.
int Remplace(const std::string& aPath, const std::string& aFolder, const std::string& aBytes) {
  std::string temporary = aPath + ".XXXXXX";
  // mkstemp fills in the X's in place and makes the file beside aPath, so the later rename stays
  // within one file system.
  TDescripteur fd(::mkstemp(temporary.data()));
  if (fd.Get() < 0) return errno;
  bool keep = false;
  // Removes the new file on each early return below. A returned errno is copied before this
  // destructor runs, so unlink cannot overwrite it.
  struct Nettoyage {
    const std::string& Path;
    bool& Keep;
    ~Nettoyage() {
      if (!Keep) ::unlink(Path.c_str());
    }
  } cleanup{temporary, keep};
  // The file keeps the mode of the one it replaces (a new one is readable
  // by all, as a file the user saves).
  struct stat old {};
  const mode_t mode = ::stat(aPath.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  if (::fchmod(fd.Get(), mode) != 0) return errno;
  if (const int error = EcritTout(fd.Get(), aBytes); error != 0) return error;
  // The bytes must reach the device before the rename; in the other order a crash could leave the
  // final name on a file without its text.
  if (::fsync(fd.Get()) != 0) return errno;
  // Closed here rather than by the destructor, so that an error reported at close still stops the
  // rename.
  if (const int error = fd.Ferme(); error != 0) return error;
  if (::rename(temporary.c_str(), aPath.c_str()) != 0) return errno;
  keep = true;
  // The new name reaches the device with the folder's entries.
  TDescripteur folder(::open(aFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder.Get() >= 0) ::fsync(folder.Get());
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdcgFichierIni

void TzdcgFichierIni::Charge(std::string_view aBytes) {
  fiLignes.clear();
  fiBom = aBytes.starts_with("\xEF\xBB\xBF");
  if (fiBom) aBytes.remove_prefix(3);
  const size_t firstEnd = aBytes.find('\n');
  // The first line end decides for the whole file; a text without one gets "\n". The test firstEnd
  // > 0 guards the look at the byte before it.
  fiFinDeLigne = firstEnd != std::string_view::npos && firstEnd > 0 && aBytes[firstEnd - 1] == '\r' ? "\r\n" : "\n";
  // A 1252 text such as "Détail" fails the UTF-8 test: E9 announces two followers and 74 is not
  // one.
  const std::u16string text = EstUtf8(aBytes) ? zdUtf8ToUtf16(aBytes) : zdStringToWideString(aBytes, 1252);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u'\n', start);
    if (end == std::u16string::npos) end = text.size();
    std::u16string line = text.substr(start, end - start);
    // Every carriage return before the line end goes: the end is written
    // back as the file's own.
    while (!line.empty() && line.back() == u'\r') line.pop_back();
    fiLignes.push_back(std::move(line));
    start = end + 1;
  }
}

std::string TzdcgFichierIni::Octets() const {
  std::string bytes = fiBom ? "\xEF\xBB\xBF" : "";
  for (const std::u16string& line : fiLignes) bytes += zdUtf16ToUtf8(line) + fiFinDeLigne;
  return bytes;
}

// Names read from the lines are trimmed and folded, but the arguments are only folded, so callers
// must pass them without outer blanks.
int32_t TzdcgFichierIni::Cherche(std::u16string_view aSection, std::u16string_view aCle, int32_t* aFinSection) const {
  const std::u16string section = Plie(aSection), key = Plie(aCle);
  if (aFinSection != nullptr) *aFinSection = -1;
  bool inside = false, seen = false;
  for (size_t i = 0; i < fiLignes.size(); ++i) {
    std::u16string_view name, value;
    if (EstSection(fiLignes[i], name)) {
      // Only the first section of the name counts.
      if (seen) break;
      inside = Plie(name) == section;
      if (inside) {
        seen = true;
        if (aFinSection != nullptr) *aFinSection = static_cast<int32_t>(i) + 1;
      }
      continue;
    }
    if (!inside) continue;
    if (!Rogne(fiLignes[i]).empty() && aFinSection != nullptr) *aFinSection = static_cast<int32_t>(i) + 1;
    if (EstCle(fiLignes[i], name, value) && Plie(name) == key) return static_cast<int32_t>(i);
  }
  return -1;
}

// The empty key matches no line, so the search runs through the whole section; the end stays -1
// only when no header of that name was met.
bool TzdcgFichierIni::SectionExiste(std::u16string_view aSection) const {
  int32_t end = -1;
  Cherche(aSection, u"", &end);
  return end >= 0;
}

bool TzdcgFichierIni::CleExiste(std::u16string_view aSection, std::u16string_view aCle) const {
  return Cherche(aSection, aCle, nullptr) >= 0;
}

std::u16string TzdcgFichierIni::LitTexte(std::u16string_view aSection, std::u16string_view aCle,
                                         std::u16string_view aDefaut) const {
  const int32_t line = Cherche(aSection, aCle, nullptr);
  if (line < 0) return std::u16string(aDefaut);
  std::u16string_view key, value;
  EstCle(fiLignes[static_cast<size_t>(line)], key, value);
  // The size test keeps a lone quote from counting as its own pair. Only the outer pair goes, so
  // blanks written inside the quotes survive.
  if (value.size() >= 2 && (value.front() == u'"' || value.front() == u'\'') && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return std::u16string(value);
}

int32_t TzdcgFichierIni::LitEntier(std::u16string_view aSection, std::u16string_view aCle, int32_t aDefaut) const {
  int64_t value = 0;
  if (!zdTryStrToInt(LitTexte(aSection, aCle, u""), 32, value)) return aDefaut;
  return static_cast<int32_t>(value);
}

void TzdcgFichierIni::EcritTexte(std::u16string_view aSection, std::u16string_view aCle,
                                 std::u16string_view aValeur) {
  // Cherche expects trimmed names, and control characters are replaced before the search so that
  // the name looked for is the one that gets written.
  const std::u16string section = SurUneLigne(Rogne(aSection)), key = SurUneLigne(Rogne(aCle));
  const std::u16string line = key + u"=" + SurUneLigne(aValeur);
  int32_t end = -1;
  const int32_t found = Cherche(section, key, &end);
  if (found >= 0) {
    fiLignes[static_cast<size_t>(found)] = line;
  } else if (end >= 0) {
    fiLignes.insert(fiLignes.begin() + end, line);
  } else {
    // A new section is set off from what comes before it by a blank line.
    if (!fiLignes.empty() && !Rogne(fiLignes.back()).empty()) fiLignes.emplace_back();
    fiLignes.push_back(u"[" + section + u"]");
    fiLignes.push_back(line);
  }
}

void TzdcgFichierIni::EcritEntier(std::u16string_view aSection, std::u16string_view aCle, int32_t aValeur) {
  EcritTexte(aSection, aCle, zdUtf8ToUtf16(std::to_string(aValeur)));
}

// ---------------------------------------------------------------------------
// Files

bool zdcgLitFichierIni(const std::u16string& aPath, TzdcgFichierIni& aFichier, bool& aExiste,
                       std::u16string& aErreur) {
  // Emptied first, so that each failure below leaves an empty content and not that of an earlier
  // read.
  aFichier.Charge("");
  aExiste = false;
  aErreur.clear();
  const std::string path = zdUtf16ToUtf8(aPath);
  TDescripteur fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) {
    // A folder on the way that is a file hides no settings file either.
    if (errno == ENOENT || errno == ENOTDIR) return true;
    aExiste = true;
    aErreur = Raison(errno);
    return false;
  }
  aExiste = true;
  struct stat info {};
  if (::fstat(fd.Get(), &info) != 0) {
    aErreur = Raison(errno);
    return false;
  }
  // Opening a folder for reading succeeds, so the kind is tested here. For a device or a pipe,
  // st_size would say nothing of how much a read delivers.
  if (!S_ISREG(info.st_mode)) {
    aErreur = Raison(S_ISDIR(info.st_mode) ? EISDIR : EINVAL);
    return false;
  }
  if (static_cast<uint64_t>(info.st_size) > kzdcgTailleMaxIni) {
    aErreur = kzdcgMsgIniTropGros;
    return false;
  }
  std::string bytes;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      aErreur = Raison(errno);
      return false;
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
    // Tested again because the file can grow after fstat; exactly 1048576 bytes still passes.
    if (bytes.size() > kzdcgTailleMaxIni) {
      aErreur = kzdcgMsgIniTropGros;
      return false;
    }
  }
  aFichier.Charge(bytes);
  return true;
}

bool zdcgEcritFichierIni(const std::u16string& aPath, const TzdcgFichierIni& aFichier, std::u16string& aErreur) {
  aErreur.clear();
  const std::string path = zdUtf16ToUtf8(aPath);
  const std::string folder = std::filesystem::path(path).parent_path().string();
  std::error_code created;
  if (!folder.empty()) std::filesystem::create_directories(folder, created);
  if (created) {
    aErreur = zdUtf8ToUtf16(created.message());
    return false;
  }
  // A bare file name has no parent folder; "." stands for it, so that Remplace does not open an
  // empty path.
  if (const int error = Remplace(path, folder.empty() ? std::string(".") : folder, aFichier.Octets()); error != 0) {
    aErreur = Raison(error);
    return false;
  }
  return true;
}
