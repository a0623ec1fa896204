/*
 * Tests the preference store and the user-folder helpers against a throwaway folder tree. The
 * PrefsTest fixture saves the five environment variables the code reads. It then points HOME and
 * the product's config and data variables into a fresh temporary folder and clears the XDG ones.
 * TearDown restores every variable and deletes the tree. Preference tests write and read through
 * the number, string and skin-name calls, and use hand-written files, blocked folders, a file size
 * limit and concurrent threads to check parsing, failures and whole-file replacement. Folder tests
 * build skin and script folders under the data root and check listing, sorting and name
 * resolution.
 */
#include "platform/prefs/prefs.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/prefs/user_folders.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Binary mode returns CR and NUL bytes unchanged; a file that cannot be opened yields an empty
// string.
std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncates any existing file; binary mode keeps a written CRLF as is, which the hand-written file
// test relies on.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

// Sorted so comparisons do not depend on directory iteration order; this iterator form throws if
// the folder is missing.
std::vector<std::string> FolderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Points every folder the code may look at into a fresh temporary folder, HOME included, so that
// no test can reach the real home folder; restores the environment afterwards.
class PrefsTest : public ::testing::Test {
 protected:
  // saved_ is filled in this order, and TearDown restores each saved value by the same index.
  static constexpr const char* kVariables[] = {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                               "MIRELOCK_CONFIG_DIR", "MIRELOCK_DATA_DIR"};

  void SetUp() override {
    for (const char* variable : kVariables) {
      const char* value = std::getenv(variable);
      // nullopt records an unset variable, so TearDown unsets it rather than setting it to an
      // empty value.
      saved_.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    }
    // mkdtemp replaces the trailing XXXXXX in place, so the pattern becomes the created folder's
    // path; a null return stops the test.
    std::string pattern = (fs::path(::testing::TempDir()) / "mirelock_prefs_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // HOME points inside root_ but is not created, so no home fallback can reach the real home
    // folder.
    Set("HOME", root_ / "home");
    Unset("XDG_CONFIG_HOME");
    Unset("XDG_DATA_HOME");
    // The config and data folders are named but not created; tests check that reading alone leaves
    // them absent.
    Set("MIRELOCK_CONFIG_DIR", config_dir());
    Set("MIRELOCK_DATA_DIR", data_dir());
  }

  void TearDown() override {
    for (size_t i = 0; i < saved_.size(); ++i) {
      if (saved_[i]) {
        ::setenv(kVariables[i], saved_[i]->c_str(), 1);
      } else {
        ::unsetenv(kVariables[i]);
      }
    }
    // The error_code overload keeps a missing or partly removed tree from throwing out of
    // TearDown.
    std::error_code error;
    fs::remove_all(root_, error);
  }

  static void Set(const char* variable, const fs::path& value) {
    ::setenv(variable, value.c_str(), 1);
  }
  static void Unset(const char* variable) { ::unsetenv(variable); }

  fs::path config_dir() const { return root_ / "config"; }
  fs::path data_dir() const { return root_ / "data"; }
  fs::path prefs_file() const { return config_dir() / "preferences"; }

  // Unique per test; everything the tests write lives below it.
  fs::path root_;

 private:
  std::vector<std::optional<std::string>> saved_;
};

// --- Preference store ---

struct NumberPref {
  // constant_name holds the library's key constant and name its expected spelling, so both the key
  // text and its default are checked.
  std::string_view constant_name;
  const char* name;
  uint32_t constant_default;
  uint32_t expected_default;
};

// expected_default repeats each library default as a literal, so a changed default constant fails
// here.
const NumberPref kNumberPrefs[] = {
    {platform::kPrefOscBasePort, "OSC Base Port", platform::kDefaultOscBasePort, 7000},
    {platform::kPrefDefaultInterfaceCategory, "Default interface category",
     platform::kDefaultInterfaceCategory, 0},
    {platform::kPrefVcOutputArrangement, "VC output arrangement",
     platform::kDefaultVcOutputArrangement, 1},
    {platform::kPrefEnableFloatingTooltip, "Enable floating tooltip",
     platform::kDefaultEnableFloatingTooltip, 0},
    {platform::kPrefEnableEyeCandy, "Enable eye candy", platform::kDefaultEnableEyeCandy, 1},
    {platform::kPrefEnableConstantRedraw, "Enable constant redraw",
     platform::kDefaultEnableConstantRedraw, 1},
};

void ExpectDefaults() {
  for (const NumberPref& pref : kNumberPrefs) {
    EXPECT_EQ(pref.constant_name, pref.name);
    EXPECT_EQ(platform::ReadPrefDWORD(pref.constant_name, pref.constant_default),
              pref.expected_default)
        << pref.name;
  }
  EXPECT_EQ(platform::kPrefSkin, "Skin");
  // A missing Skin entry must leave the output argument as it was, which this sentinel detects.
  std::string skin = "untouched";
  platform::ReadSkinName(skin);
  EXPECT_EQ(skin, "untouched");
}

TEST_F(PrefsTest, DefaultsWithoutAFileAndReadingCreatesNothing) {
  ExpectDefaults();
  EXPECT_FALSE(fs::exists(config_dir()));

  // The same through the XDG and the home fallbacks.
  Unset("MIRELOCK_CONFIG_DIR");
  // The XDG folder is set but never created, and reading through it must still return the
  // defaults.
  Set("XDG_CONFIG_HOME", root_ / "xdg");
  ExpectDefaults();
  Unset("XDG_CONFIG_HOME");
  ExpectDefaults();
  // Nothing at all may appear under root_: neither the XDG folder nor anything under the home
  // fallback.
  EXPECT_EQ(FolderEntries(root_), std::vector<std::string>());
}

TEST_F(PrefsTest, FoldersFollowTheEnvironment) {
  // Each value sets both variables of its pair: mirelock sets both product variables, and xdg sets
  // both XDG ones.
  struct Case {
    const char* mirelock;  // null = unset
    const char* xdg;
    const char* home;
    const char* expected_prefs;
    const char* expected_data;
  };
  // With only XDG set to /x, preferences go to subfolders of /x while data stays at /x itself. An
  // empty or relative value falls through to the next source. With no usable source, both folders
  // are empty paths.
  const Case kCases[] = {
      {"/m", "/x", "/h", "/m", "/m"},
      {nullptr, "/x", "/h", "/x/Quorvel/com.quorvel.Mirelock2", "/x"},
      {"", "/x", "/h", "/x/Quorvel/com.quorvel.Mirelock2", "/x"},
      {nullptr, nullptr, "/h", "/h/.config/Quorvel/com.quorvel.Mirelock2", "/h/.local/share"},
      {nullptr, "", "/h", "/h/.config/Quorvel/com.quorvel.Mirelock2", "/h/.local/share"},
      // A relative XDG folder is invalid and ignored.
      {nullptr, "relative", "/h", "/h/.config/Quorvel/com.quorvel.Mirelock2", "/h/.local/share"},
      {nullptr, nullptr, nullptr, "", ""},
      {nullptr, "relative", "", "", ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << (c.mirelock ? c.mirelock : "-") << " "
                                    << (c.xdg ? c.xdg : "-") << " " << (c.home ? c.home : "-"));
    auto apply = [](const char* variable, const char* value) {
      // A null entry unsets the variable, which keeps unset apart from an empty string.
      value ? ::setenv(variable, value, 1) : ::unsetenv(variable);
    };
    apply("MIRELOCK_CONFIG_DIR", c.mirelock);
    apply("MIRELOCK_DATA_DIR", c.mirelock);
    apply("XDG_CONFIG_HOME", c.xdg);
    apply("XDG_DATA_HOME", c.xdg);
    apply("HOME", c.home);
    EXPECT_EQ(platform::GetPrefsFolder(), fs::path(c.expected_prefs));
    EXPECT_EQ(platform::GetUserDataFolder(), fs::path(c.expected_data));
  }
}

TEST_F(PrefsTest, NoFolderKnownMeansDefaultsAndSilentWrites) {
  Unset("MIRELOCK_CONFIG_DIR");
  Unset("HOME");
  // An empty path means no file location is known; the write is dropped without error and the read
  // returns the caller's default.
  EXPECT_TRUE(platform::GetPrefsFilePath().empty());
  platform::WritePrefDWORD(platform::kPrefOscBasePort, 9000);
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefOscBasePort, 7000), 7000u);
}

TEST_F(PrefsTest, NumbersAndStringsRoundTrip) {
  // The names include quotes, backslashes, control bytes, non-ASCII text and an embedded NUL (kept
  // by the s suffix), all of which must survive the file format.
  const std::string kNames[] = {
      "OSC Base Port",
      "",
      " leading and trailing ",
      "quote \" inside",
      "back\\slash",
      "tab\tand\nnewline",
      "# not a comment",
      "Grüße",
      "nul\0inside"s,
  };
  const std::string kTexts[] = {
      "Dark",
      "",
      "line one\nline two\r\n",
      "\"quoted\"",
      "\\x41 is not A",
      "\x01\x7f\xff",
      "a\0b"s,
      "  spaced  ",
      "# hash",
      "tab\there",
  };
  // Indices wrap with %, so name 7 gets kNumbers[7 % 5] = 7000; the list includes both ends of the
  // 32-bit range.
  const uint32_t kNumbers[] = {0, 1, 7000, 0x7fffffff, 0xffffffff};

  // Every name holds a number under "n:" and a string under "s:", all in one file.
  for (size_t i = 0; i < std::size(kNames); ++i) {
    platform::WritePrefDWORD("n:" + kNames[i], kNumbers[i % std::size(kNumbers)]);
    platform::WritePrefString("s:" + kNames[i], kTexts[i % std::size(kTexts)]);
  }
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    // The name loop only reaches texts 0 to 8, so these extra keys make sure all ten texts are
    // stored.
    platform::WritePrefString("text " + std::to_string(i), kTexts[i]);
  }
  for (size_t i = 0; i < std::size(kNames); ++i) {
    SCOPED_TRACE(testing::PrintToString(kNames[i]));
    // 12345 is not among kNumbers, so a missing entry cannot pass by accident.
    EXPECT_EQ(platform::ReadPrefDWORD("n:" + kNames[i], 12345), kNumbers[i % std::size(kNumbers)]);
    std::string text;
    EXPECT_TRUE(platform::ReadPrefString("s:" + kNames[i], text));
    EXPECT_EQ(text, kTexts[i % std::size(kTexts)]);
  }
  for (size_t i = 0; i < std::size(kTexts); ++i) {
    std::string text;
    EXPECT_TRUE(platform::ReadPrefString("text " + std::to_string(i), text));
    EXPECT_EQ(text, kTexts[i]) << i;
  }
}

TEST_F(PrefsTest, RewritingAValueReplacesItAndItsType) {
  platform::WritePrefDWORD("Value", 1);
  platform::WritePrefDWORD("Other", 2);
  // Rewriting Value must replace its entry and leave Other, written in between, unchanged.
  platform::WritePrefDWORD("Value", 3);
  EXPECT_EQ(platform::ReadPrefDWORD("Value", 0), 3u);
  EXPECT_EQ(platform::ReadPrefDWORD("Other", 0), 2u);

  // A value of the other type reads as missing.
  platform::WritePrefString("Value", "text");
  // After a string write, a number read of the same name falls back to its default, so the string
  // replaced the number rather than sitting beside it.
  EXPECT_EQ(platform::ReadPrefDWORD("Value", 77), 77u);
  // The reverse case: a number stored under the skin key leaves ReadSkinName's output untouched.
  platform::WritePrefDWORD(platform::kPrefSkin, 5);
  std::string skin = "untouched";
  platform::ReadSkinName(skin);
  EXPECT_EQ(skin, "untouched");
}

TEST_F(PrefsTest, SkinNameIsCutTo255Characters) {
  struct Case {
    std::string stored;
    std::string expected;
  };
  // Letters a to z repeating, so prefixes of different lengths are easy to tell apart.
  const std::string k300 = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s.push_back(static_cast<char>('a' + i % 26));
    return s;
  }();
  // Lengths of 255 stay whole, 256 and 300 are cut to 255, and a name with a NUL stops at the NUL.
  const Case kCases[] = {
      {"Dark", "Dark"},
      {"", ""},
      {k300, k300.substr(0, 255)},
      {k300.substr(0, 255), k300.substr(0, 255)},
      {k300.substr(0, 256), k300.substr(0, 255)},
      {"Dark\0Light"s, "Dark"},  // a name is a C string
  };
  for (const Case& c : kCases) {
    platform::WriteSkinName(c.stored);
    std::string skin = "untouched";
    platform::ReadSkinName(skin);
    EXPECT_EQ(skin, c.expected) << c.stored.size();
  }
}

TEST_F(PrefsTest, HandWrittenFileIsReadAndCorruptLinesAreSkipped) {
  fs::create_directories(config_dir());
  // Each Broken line breaks one rule: a non-digit suffix, a value past 32 bits, a sign, a missing
  // value, an unquoted name, trailing text or an unknown type. The first three Skin lines are
  // malformed: an unclosed quote, an unknown escape and a short hex escape. Extra spaces, a CRLF
  // ending and a missing final newline are accepted.
  WriteFile(prefs_file(),
            "# comment\n"
            "\n"
            "dword \"OSC Base Port\" 7100\n"
            "dword \"Broken 1\" 12x\n"
            "dword \"Broken 2\" 4294967296\n"
            "dword \"Broken 3\" -1\n"
            "dword \"Broken 4\"\n"
            "dword Broken5 5\n"
            "dword \"Broken 6\" 5 junk\n"
            "string \"Skin\" \"unclosed\n"
            "string \"Skin\" \"bad escape \\q\"\n"
            "string \"Skin\" \"short hex \\x4\"\n"
            "float \"Broken 7\" 1.5\n"
            "garbage line without quotes\n"
            "string \"Skin\" \"Dark \\\"Blue\\\"\\x41\\\\\"\n"
            "  dword   \"Enable eye candy\"   0   \r\n"
            "dword \"Max\" 4294967295");  // no final newline
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefOscBasePort, 7000), 7100u);
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefEnableEyeCandy, 1), 0u);
  EXPECT_EQ(platform::ReadPrefDWORD("Max", 0), 4294967295u);
  for (const char* broken :
       {"Broken 1", "Broken 2", "Broken 3", "Broken 4", "Broken5", "Broken 6", "Broken 7"}) {
    EXPECT_EQ(platform::ReadPrefDWORD(broken, 99), 99u) << broken;
  }
  std::string skin;
  platform::ReadSkinName(skin);
  // Traced from the last Skin line: each escaped quote gives a quote, \x41 gives A, and a doubled
  // backslash gives one backslash.
  EXPECT_EQ(skin, "Dark \"Blue\"A\\");

  // A write keeps every good value.
  platform::WritePrefDWORD("New", 1);
  // A rewrite that follows the hand-written file must keep every value that parsed.
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefOscBasePort, 7000), 7100u);
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefEnableEyeCandy, 1), 0u);
  EXPECT_EQ(platform::ReadPrefDWORD("Max", 0), 4294967295u);
  skin.clear();
  platform::ReadSkinName(skin);
  EXPECT_EQ(skin, "Dark \"Blue\"A\\");
}

// Runs in a death-test child: a write that may not make files larger than the limit.
void WriteUnderFileSizeLimit(rlim_t max_bytes, std::string_view name, uint32_t value) {
  // Ignoring SIGXFSZ makes an over-limit write fail as a call instead of killing the child, so the
  // store's own failure path runs and the child still exits 0.
  std::signal(SIGXFSZ, SIG_IGN);
  // The limit applies to every file this process writes, including whatever temporary file the
  // store creates.
  rlimit limit{max_bytes, max_bytes};
  ::setrlimit(RLIMIT_FSIZE, &limit);
  platform::WritePrefDWORD(name, value);
  ::_exit(0);
}

TEST_F(PrefsTest, FailedWriteLeavesTheOldFileIntact) {
  platform::WritePrefDWORD(platform::kPrefOscBasePort, 8000);
  platform::WriteSkinName("Dark");
  const std::string before = ReadFile(prefs_file());
  ASSERT_FALSE(before.empty());

  // Root may write anywhere, so the write is made to fail by a file size limit in a child
  // process: the new file cannot be written in full.
  EXPECT_EXIT(WriteUnderFileSizeLimit(16, "Added", 1), testing::ExitedWithCode(0), "");

  // Byte-for-byte equality shows the old file was neither truncated nor partly overwritten.
  EXPECT_EQ(ReadFile(prefs_file()), before);
  EXPECT_EQ(platform::ReadPrefDWORD("Added", 0), 0u);
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefOscBasePort, 7000), 8000u);
  // No temporary file is left behind.
  EXPECT_EQ(FolderEntries(config_dir()),
            (std::vector<std::string>{"preferences", "preferences.lock"}));
}

TEST_F(PrefsTest, FolderBlockedByAFileIsNoError) {
  // A regular file where a folder must go blocks creating the config folder; writes must be
  // dropped quietly and reads return defaults.
  WriteFile(root_ / "file", "x");
  Set("MIRELOCK_CONFIG_DIR", root_ / "file" / "config");
  platform::WritePrefDWORD(platform::kPrefOscBasePort, 9000);
  platform::WriteSkinName("Dark");
  EXPECT_EQ(platform::ReadPrefDWORD(platform::kPrefOscBasePort, 7000), 7000u);
  std::string skin = "untouched";
  platform::ReadSkinName(skin);
  EXPECT_EQ(skin, "untouched");
}

TEST_F(PrefsTest, ConcurrentWritersKeepEachOthersValues) {
  constexpr int kWritesPerThread = 25;
  platform::WritePrefDWORD("Stable", 42);

  // writers_left lets the reader keep sampling until both writers finish; the do-while makes it
  // read at least once.
  std::atomic<int> writers_left{2};
  std::atomic<int> bad_reads{0};
  // The two writers use distinct prefixes and never share a key, so a missing key means one write
  // was built from a copy that lacked the other writer's keys.
  auto writer = [&](std::string prefix) {
    for (int i = 0; i < kWritesPerThread; ++i) {
      platform::WritePrefDWORD(prefix + " " + std::to_string(i), static_cast<uint32_t>(i));
    }
    writers_left.fetch_sub(1);
  };
  // A reader must never see a half-written file, in which "Stable" would be missing.
  auto reader = [&] {
    do {
      if (platform::ReadPrefDWORD("Stable", 0) != 42) bad_reads.fetch_add(1);
    } while (writers_left.load() > 0);
  };
  std::thread a(writer, "A");
  std::thread b(writer, "B");
  std::thread r(reader);
  a.join();
  b.join();
  r.join();

  EXPECT_EQ(bad_reads.load(), 0);
  // All 50 keys, 25 from each writer, must be present with their own index as value.
  for (const char* prefix : {"A", "B"}) {
    for (int i = 0; i < kWritesPerThread; ++i) {
      std::string name = prefix + (" " + std::to_string(i));
      EXPECT_EQ(platform::ReadPrefDWORD(name, 999), static_cast<uint32_t>(i)) << name;
    }
  }
}

// --- User folders ---

TEST_F(PrefsTest, CreateUserFoldersMakesTheProductTree) {
  // The second call must accept folders that already exist.
  platform::CreateUserFolders("Mirelock");
  platform::CreateUserFolders("Mirelock");  // existing folders are fine
  // Skins sits under the data root, a vendor folder and the product name passed in.
  EXPECT_TRUE(fs::is_directory(data_dir() / "Quorvel" / "Mirelock" / "Skins"));
  EXPECT_EQ(platform::GetSkinsFolder("Mirelock"), data_dir() / "Quorvel" / "Mirelock" / "Skins");
  // Nothing makes a Scripts folder.
  EXPECT_EQ(FolderEntries(data_dir() / "Quorvel" / "Mirelock"), std::vector<std::string>{"Skins"});

  // A file in the way is no error.
  WriteFile(root_ / "file", "x");
  // The data root itself is now a file, so folder creation fails and must leave that file as it
  // is.
  Set("MIRELOCK_DATA_DIR", root_ / "file");
  platform::CreateUserFolders("Mirelock");
  EXPECT_TRUE(fs::is_regular_file(root_ / "file"));
}

TEST_F(PrefsTest, SkinsAreListedSortedAndResolved) {
  const fs::path skins = data_dir() / "Quorvel" / "Mirelock" / "Skins";
  // A bare .bundle folder and the pair Both and Both.bundle show how the suffix is stripped and
  // that duplicates are kept.
  for (const char* folder :
       {"Zed", "Dark.bundle", "Light", ".bundle", "a.bundle", "Both", "Both.bundle"}) {
    fs::create_directories(skins / folder);
  }
  // Files are skipped even when they end in .bundle; only folders count as skins.
  WriteFile(skins / "notes.txt", "not a skin");
  WriteFile(skins / "File.bundle", "not a skin either");

  // Expected in byte order, so uppercase names come before a; the bare .bundle is listed
  // unstripped, and Both appears twice.
  EXPECT_EQ(platform::ListSkins("Mirelock"),
            (std::vector<std::string>{".bundle", "Both", "Both", "Dark", "Light", "Zed", "a"}));

  struct Case {
    const char* skin;
    fs::path expected;
  };
  // Names that would climb out of the Skins folder resolve to an empty path, as missing and empty
  // names do.
  const Case kCases[] = {
      {"Dark", skins / "Dark.bundle"},
      {"Dark.bundle", skins / "Dark.bundle"},
      {"Light", skins / "Light"},
      {"Both", skins / "Both"},  // the plain name comes first
      {"Missing", {}},
      {"", {}},
      {"..", {}},
      {"../Skins", {}},
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(platform::ResolveSkinPath(c.skin, "Mirelock"), c.expected) << c.skin;
  }
  // A product without a folder gives an empty list rather than an error.
  EXPECT_EQ(platform::ListSkins("Other product"), std::vector<std::string>());
}

TEST_F(PrefsTest, UserScriptsAreListedInNameOrder) {
  const fs::path scripts = data_dir() / "Quorvel" / "Mirelock LFO" / "Scripts";
  // A folder whose name ends in .lua must not be listed.
  fs::create_directories(scripts / "folder.lua");
  for (const char* file :
       {"b.lua", "midi.lua", "a.lua", "notes.txt", "c.lua.bak", "D.LUA", "lua"}) {
    WriteFile(scripts / file, "-- script\n");
  }
  // Only regular files ending in lowercase .lua are expected, returned as full paths in name
  // order; D.LUA, lua, c.lua.bak and notes.txt are skipped.
  EXPECT_EQ(platform::ListUserScripts("Mirelock LFO"),
            (std::vector<fs::path>{scripts / "a.lua", scripts / "b.lua", scripts / "midi.lua"}));

  // A module without a Scripts folder has none, and listing does not make one.
  EXPECT_TRUE(platform::ListUserScripts("Mirelock Sync").empty());
  EXPECT_FALSE(fs::exists(data_dir() / "Quorvel" / "Mirelock Sync"));
}

TEST_F(PrefsTest, UnknownDataRootGivesEmptyResults) {
  Unset("MIRELOCK_DATA_DIR");
  Unset("HOME");
  // With neither the data variable nor HOME set, every derived path and listing below is empty.
  EXPECT_TRUE(platform::GetUserDataFolder().empty());
  EXPECT_TRUE(platform::GetSkinsFolder("Mirelock").empty());
  EXPECT_TRUE(platform::ResolveSkinPath("Dark", "Mirelock").empty());
  EXPECT_TRUE(platform::ListSkins("Mirelock").empty());
  EXPECT_TRUE(platform::ListUserScripts("Mirelock LFO").empty());
  // Must not fall back to a folder relative to the working folder.
  const bool existed = fs::exists("Quorvel");
  platform::CreateUserFolders("Mirelock");
  // Checked only if no such folder existed before, so a leftover in the working folder cannot fail
  // the test.
  if (!existed) {
    EXPECT_FALSE(fs::exists("Quorvel"));
  }
}

}  // namespace
