// The alias handlers of zdsrServerEngine_Engine.h.
#include <filesystem>
#include <system_error>

#include "engine/base/zdllConfigSettings.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"

namespace {


// Sets the message together with the code, so a caller that gets 10014 back can also ask for its
// text. Delete, GetPath and Modify share it.
uint32_t UnknownAlias() { return static_cast<uint32_t>(zdSetMessage(10014, u"Unknown database.")); }

// Makes the folder with its missing parents: 0 or 9219.
uint32_t ForceFolder(std::u16string_view aPath) {
  // Errors come back in the error_code instead of as exceptions, so callers that hold the lock get
  // a plain result code. The second test covers what create_directories may not report: a path
  // that exists but is a file gives 9219 too. A folder that is already there gives 0.
  std::error_code error;
  const std::filesystem::path path(zdUtf16ToUtf8(std::u16string(aPath)));
  std::filesystem::create_directories(path, error);
  if (error || !std::filesystem::is_directory(path, error)) {
    return static_cast<uint32_t>(zdSetMessage(9219, u"Cannot access directory."));
  }
  return 0;
}

// Holds the write side of a component's dependents lock.
class TAliasGuard {
 public:
  // Runs aEnd when the scope ends, so the lock taken just before is given back on early returns
  // and on exceptions alike.
  explicit TAliasGuard(std::function<void()> aEnd) : agEnd(std::move(aEnd)) {}
  ~TAliasGuard() { agEnd(); }

 private:
  std::function<void()> agEnd;
};

}  // namespace

TzdBaseAliasHandler::TzdBaseAliasHandler(TzdCoreComponent* aOwner) : TzdComponent(aOwner) {
  SetDisplayName(u"Aliases");
}

// Any failure of GetPath counts as "no alias", so a handler that cannot answer looks the same as
// one that does not know the name. The failed lookup also leaves its message set.
bool TzdBaseAliasHandler::IsAlias(std::u16string_view aAlias) {
  std::u16string path;
  return GetPath(aAlias, path) == 0;
}

TzdSimpleAliasHandler::TzdSimpleAliasHandler(TzdCoreComponent* aOwner) : TzdBaseAliasHandler(aOwner) {}

// Ordering and equality both follow from this: two names of which neither is less are one key, so
// "Orders" and "ORDERS" cannot both be in the list.
bool TzdSimpleAliasHandler::TNameLess::operator()(std::u16string_view a, std::u16string_view b) const {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) < 0;
}

// Needs to be the first statement of a method that touches sahList. The guard lives until the
// method returns, so results must be copied out before that, as GetPath and GetList do.
#define ZD_ALIAS_LOCKED             \
  BeginDependentsWrite();           \
  TAliasGuard aliasGuard([this] { EndDependentsWrite(); })

void TzdSimpleAliasHandler::Clear() {
  ZD_ALIAS_LOCKED;
  sahList.clear();
}

uint32_t TzdSimpleAliasHandler::AddLocked(std::u16string_view aAlias, std::u16string_view aPath, bool aEnforce) {
  // The name is tested before the folder is made, so a duplicate alias leaves nothing new on disk.
  // If making the folder fails, the list is unchanged.
  if (sahList.count(aAlias) != 0) {
    return static_cast<uint32_t>(zdSetMessage(10009, u"Name not unique in this context."));
  }
  if (aEnforce) {
    if (const uint32_t code = ForceFolder(aPath); code != 0) return code;
  }
  sahList.emplace(std::u16string(aAlias), std::u16string(aPath));
  return 0;
}

uint32_t TzdSimpleAliasHandler::Add(std::u16string_view aAlias, std::u16string_view aPath, bool aEnforce) {
  ZD_ALIAS_LOCKED;
  return AddLocked(aAlias, aPath, aEnforce);
}

uint32_t TzdSimpleAliasHandler::Delete(std::u16string_view aAlias) {
  ZD_ALIAS_LOCKED;
  const auto found = sahList.find(aAlias);
  if (found == sahList.end()) return UnknownAlias();
  sahList.erase(found);
  return 0;
}

uint32_t TzdSimpleAliasHandler::GetPath(std::u16string_view aAlias, std::u16string& aPath) {
  ZD_ALIAS_LOCKED;
  const auto found = sahList.find(aAlias);
  if (found == sahList.end()) return UnknownAlias();
  aPath = found->second;
  return 0;
}

uint32_t TzdSimpleAliasHandler::GetList(std::vector<TzdAliasDescriptor>& aList) {
  ZD_ALIAS_LOCKED;
  // Appends to aList without clearing it, so a caller that wants just the aliases passes an empty
  // list. The map gives them in name order.
  for (const auto& entry : sahList) aList.push_back(TzdAliasDescriptor{entry.first, entry.second});
  return 0;
}

uint32_t TzdSimpleAliasHandler::Modify(std::u16string_view aAlias, std::u16string_view aNewName,
                                       std::u16string_view aNewPath, bool aEnforce) {
  ZD_ALIAS_LOCKED;
  const auto found = sahList.find(aAlias);
  if (found == sahList.end()) return UnknownAlias();
  // An empty new path keeps the old one. It must be a copy: the entry that holds the text is
  // erased below, before the path is used again.
  const std::u16string path = aNewPath.empty() ? found->second : std::u16string(aNewPath);
  if (!aNewName.empty() && aNewName != aAlias) {
    // The new name is checked before the old entry goes: a taken name must
    // not lose the alias.
    const auto taken = sahList.find(aNewName);
    // Finding the entry itself is allowed, which lets a rename change letter case alone: for
    // "orders" to "Orders" both lookups give the same entry.
    if (taken != sahList.end() && taken != found) {
      return static_cast<uint32_t>(zdSetMessage(10009, u"Name not unique in this context."));
    }
    // The last step that can refuse comes before the erase, so a folder that cannot be made leaves
    // the old alias in place. AddLocked then gets false because the folder is already there.
    if (aEnforce) {
      if (const uint32_t code = ForceFolder(path); code != 0) return code;
    }
    sahList.erase(found);
    return AddLocked(aNewName, path, false);
  }
  if (aEnforce) {
    if (const uint32_t code = ForceFolder(path); code != 0) return code;
  }
  found->second = path;
  return 0;
}

#undef ZD_ALIAS_LOCKED

void TzdSimpleAliasHandler::GetConfigSettings(TzdBaseSettings& aSettings) {
  TzdBaseAliasHandler::GetConfigSettings(aSettings);
  aSettings.AddNewSetting(u"Aliases", TzdVariant::UString(u""), zdstAliases, u"Aliases");
}

void TzdSimpleAliasHandler::SaveConfig(TzdBaseComponentConfiguration* aConfig) {
  TzdBaseAliasHandler::SaveConfig(aConfig);
  if (aConfig == nullptr) return;
  std::vector<TzdAliasDescriptor> list;
  GetList(list);
  std::u16string text;
  // Each entry ends with a semicolon, the last one too, giving for example "a=/x;b=/y;".
  // LoadConfig stops at the end of the text, so the final semicolon adds no empty entry.
  for (const TzdAliasDescriptor& alias : list) text += alias.adAlias + u"=" + alias.adPath + u";";
  aConfig->SetValue(u"Aliases", TzdVariant::UString(text));
}

void TzdSimpleAliasHandler::LoadConfig(TzdBaseComponentConfiguration* aConfig) {
  TzdBaseAliasHandler::LoadConfig(aConfig);
  if (aConfig == nullptr) return;
  const std::u16string text = aConfig->GetValue(u"Aliases", TzdVariant::UString(u"")).AsText();
  // The configuration replaces the list instead of adding to it; a configuration without the
  // setting leaves no aliases.
  Clear();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(u';', start);
    if (end == std::u16string::npos) end = text.size();
    const std::u16string_view line(text.data() + start, end - start);
    start = end + 1;
    const size_t equal = line.find(u'=');
    // Entries that are empty or lack an equals sign are skipped silently. The split is at the
    // first equals sign, so "a=/x=1" gives alias "a" and path "/x=1".
    if (line.empty() || equal == std::u16string_view::npos) continue;
    const std::u16string_view alias = line.substr(0, equal);
    const std::u16string path(line.substr(equal + 1));
    std::error_code error;
    // A missing folder gives just a warning in the configuration's error text, and the alias is
    // added all the same. Empty paths and paths starting with "#" are not looked up on disk.
    if (!path.empty() && path[0] != u'#' &&
        !std::filesystem::is_directory(std::filesystem::path(zdUtf16ToUtf8(path)), error)) {
      TzdBaseServerConfiguration* config = aConfig->GetConfig();
      if (config != nullptr) {
        config->SetErrors(config->GetErrors() + u"WARNING: Database folder for \"" + std::u16string(alias) +
                          u"\" does not exist: \"" + path + u"\"\r\n");
      }
    }
    // The result is dropped: of two entries with the same name the first one wins. With false no
    // folder is made while loading.
    Add(alias, path, false);
  }
}

void TzdSimpleAliasHandler::SaveSettingsToStream(TzdWriter& aWriter) {
  TzdBaseAliasHandler::SaveSettingsToStream(aWriter);
  std::vector<TzdAliasDescriptor> list;
  GetList(list);
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteListBegin();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    aWriter.WriteString(it->adAlias);
    aWriter.WriteString(it->adPath);
  }
  aWriter.WriteListEnd();
}

void TzdSimpleAliasHandler::LoadSettingsFromStream(TzdReader& aReader) {
  TzdBaseAliasHandler::LoadSettingsFromStream(aReader);
  Clear();
  // Must match the integer SaveSettingsToStream writes ahead of the list; another value means a
  // layout this reader cannot follow, so it stops before reading pairs.
  if (aReader.ReadInteger() != 1) throw EzdComponentException(this, 15498);
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) {
    const std::u16string alias = aReader.ReadString();
    const std::u16string path = aReader.ReadString();
    Add(alias, path, false);
  }
  aReader.ReadListEnd();
}
