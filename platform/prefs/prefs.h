// Per-user preference store, shared by every instance in every host of this user.
//
// The values live in one file, "preferences", in the preferences folder:
// $MIRELOCK_CONFIG_DIR if set, else $XDG_CONFIG_HOME/Quorvel/com.quorvel.Mirelock2, else
// ~/.config/Quorvel/com.quorvel.Mirelock2. Each line holds one typed value:
//
//   dword "OSC Base Port" 7000
//   string "Skin" "Dark"
//
// Names and strings are quoted; inside the quotes \\, \", \n, \r, \t and \xHH stand for
// themselves, every other byte is literal. Lines starting with '#' are comments. A line that does
// not parse is skipped when reading and dropped at the next write.
//
// Reading creates nothing and never fails: a missing folder, file or value, or a value of the
// other type, gives the default. Writing creates the folder and replaces the file atomically (a
// temporary file in the same folder, synced, then renamed over the old one), so a reader sees
// either the old or the new file. Writers in one process are serialised by a mutex and writers of
// different processes by an advisory lock on "preferences.lock", so read-modify-write never loses
// another writer's value. Write failures are silent: the old file stays as it was.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace platform {

// Value names and their defaults.
inline constexpr std::string_view kPrefOscBasePort = "OSC Base Port";
inline constexpr uint32_t kDefaultOscBasePort = 7000;
inline constexpr std::string_view kPrefDefaultInterfaceCategory = "Default interface category";
inline constexpr uint32_t kDefaultInterfaceCategory = 0;
inline constexpr std::string_view kPrefVcOutputArrangement = "VC output arrangement";
inline constexpr uint32_t kDefaultVcOutputArrangement = 1;  // 0 "5.1", 1 "Stereo x3", 2 "Mono x6"
inline constexpr std::string_view kPrefEnableFloatingTooltip = "Enable floating tooltip";
inline constexpr uint32_t kDefaultEnableFloatingTooltip = 0;
inline constexpr std::string_view kPrefEnableEyeCandy = "Enable eye candy";
inline constexpr uint32_t kDefaultEnableEyeCandy = 1;
inline constexpr std::string_view kPrefEnableConstantRedraw = "Enable constant redraw";
inline constexpr uint32_t kDefaultEnableConstantRedraw = 1;
// A string; missing means the built-in layout.
inline constexpr std::string_view kPrefSkin = "Skin";

// ReadSkinName keeps at most this many bytes of the stored name.
inline constexpr size_t kMaxSkinNameLength = 255;

// The folder that holds the preference file; empty when no home folder is known.
std::filesystem::path GetPrefsFolder();
// The preference file itself; empty when the folder is unknown.
std::filesystem::path GetPrefsFilePath();

uint32_t ReadPrefDWORD(std::string_view name, uint32_t default_value);
void WritePrefDWORD(std::string_view name, uint32_t value);

// Returns false, leaving out unchanged, when the value is missing or not a string.
bool ReadPrefString(std::string_view name, std::string& out);
void WritePrefString(std::string_view name, std::string_view text);

// Leaves out unchanged when no skin is stored.
void ReadSkinName(std::string& out);
void WriteSkinName(std::string_view text);

}  // namespace platform
