// What the sources of the folder and the root table share.
#pragma once

#include <string>
#include <string_view>

inline constexpr char16_t kzdsrRootTableUnit[] = u"zdsrRootTable";
inline constexpr char16_t kzdsrServerFolderUnit[] = u"zdsrServerFolder";

// A table name with the letters a to z folded to upper case: the key of
// lists whose names ignore letter case.
std::u16string zdsrFoldName(std::u16string_view aName);
