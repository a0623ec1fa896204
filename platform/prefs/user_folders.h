// The user's folders for skins and MIDI scripts, below the user data root:
//
//   root/Quorvel                          maker folder
//   root/Quorvel/<product>/Skins          one sub-folder per skin, optionally named "<skin>.bundle"
//   root/Quorvel/<module name>/Scripts    the user's MIDI scripts of one module type, "*.lua"
//
// Listings are sorted by name so that they do not depend on the file system. Nothing here reports
// errors: a missing variable or folder gives an empty path or an empty list.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// $MIRELOCK_DATA_DIR, else $XDG_DATA_HOME, else ~/.local/share; empty when none is known.
std::filesystem::path GetUserDataFolder();

// Creates root/Quorvel, root/Quorvel/<product> and its Skins folder; existing ones are fine.
void CreateUserFolders(std::string_view product);

// root/Quorvel/<product>/Skins, or empty when the root is unknown.
std::filesystem::path GetSkinsFolder(std::string_view product);

// The readable skin folder for a skin name, tried as named and then with ".bundle" appended;
// empty when neither exists (the editor then uses its built-in layout).
std::filesystem::path ResolveSkinPath(std::string_view skin, std::string_view product);

// Names of the sub-folders of the Skins folder, ".bundle" suffixes removed, sorted.
std::vector<std::string> ListSkins(std::string_view product);

// Full paths of the readable "*.lua" files in root/Quorvel/<folder_name>/Scripts, sorted by name.
std::vector<std::filesystem::path> ListUserScripts(std::string_view folder_name);

}  // namespace platform
