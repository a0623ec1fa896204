/*
 * Keeps typed per-user values in one text file. Reads parse the whole file into a sorted map on
 * every call and look up one name; writes load the map, set one entry and rewrite the whole file.
 * ParseQuoted and AppendQuoted are inverse escapes, so FormatPrefs output parses back to the same
 * map. StorePref takes the process mutex and then the cross-process lock file before loading, so
 * no other writer gets between its load and its rewrite. ReplaceFileAtomically writes a uniquely
 * named temporary, syncs it and renames it over the file, so readers, which take no lock, see
 * either the old or the new contents.
 */
#include "platform/prefs/prefs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <map>
#include <mutex>
#include <utility>
#include <variant>

#include "platform/prefs/xdg_dirs.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kPrefsFileName = "preferences";
constexpr std::string_view kLockFileName = "preferences.lock";
constexpr std::string_view kFileHeader =
    "# Mirelock preferences, one value per line; rewritten whenever a value changes.\n";

using PrefValue = std::variant<uint32_t, std::string>;
using PrefMap = std::map<std::string, PrefValue, std::less<>>;

// Serialises read-modify-write within the process; the file lock covers other processes.
std::mutex& WriteMutex() {
  static std::mutex mutex;
  return mutex;
}

// Owns one descriptor (-1 when none) and closes it when destroyed or reassigned; copying is
// deleted so that each descriptor is closed once.
class UniqueFd {
 public:
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { Reset(); }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  void Assign(int fd) {
    Reset();
    fd_ = fd;
  }
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now and reports whether close succeeded (it can report a failed write-back).
  bool Reset() {
    if (fd_ < 0) return true;
    int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
  }

 private:
  int fd_;
};

// Adds O_CLOEXEC so the descriptor does not leak into an exec'd child, and retries only
// interrupted calls; any other failure returns -1 with errno kept for the caller, which
// ReplaceFileAtomically checks for EEXIST.
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Appends the file's bytes to out and returns false when the open or a read fails, possibly after
// appending part of it; LoadPrefs then discards the text and returns an empty map.
bool ReadWholeFile(const fs::path& path, std::string& out) {
  UniqueFd fd(OpenRetrying(path.c_str(), O_RDONLY));
  if (!fd.valid()) return false;
  char buffer[4096];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof(buffer));
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

// write may accept fewer bytes than asked, so the loop drops what was written and sends the rest,
// and it retries interrupted calls; true means every byte was written.
bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// --- Line format ---

int HexDigit(char c) {
  // Either letter case is accepted; -1 makes ParseQuoted reject the \x escape.
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Carriage return counts as a blank, so the trailing \r of a CRLF line is skipped and the line
// still parses.
void SkipBlanks(std::string_view& s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\r')) {
    s.remove_prefix(1);
  }
}

// Stops at the first blank only, so the word may be empty or run into a quote, as in dword"x",
// which then matches no type and the line fails.
std::string_view TakeWord(std::string_view& s) {
  size_t end = 0;
  while (end < s.size() && s[end] != ' ' && s[end] != '\t' && s[end] != '\r') ++end;
  std::string_view word = s.substr(0, end);
  s.remove_prefix(end);
  return word;
}

// Reads one quoted string from the front of s, unescaping into out, and leaves s just after the
// closing quote; false for a missing opening or closing quote, an unknown escape, or \x without
// two hex digits.
bool ParseQuoted(std::string_view& s, std::string& out) {
  if (s.empty() || s.front() != '"') return false;
  s.remove_prefix(1);
  out.clear();
  while (!s.empty()) {
    char c = s.front();
    s.remove_prefix(1);
    if (c == '"') return true;
    if (c != '\\') {
      out.push_back(c);
      continue;
    }
    if (s.empty()) return false;
    char e = s.front();
    s.remove_prefix(1);
    switch (e) {
      case '\\':
      case '"':
        out.push_back(e);
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'x': {
        if (s.size() < 2) return false;
        int high = HexDigit(s[0]);
        int low = HexDigit(s[1]);
        if (high < 0 || low < 0) return false;
        // High digit times 16 plus low: \x7f gives 7*16+15 = 127.
        out.push_back(static_cast<char>(high * 16 + low));
        s.remove_prefix(2);
        break;
      }
      default:
        return false;
    }
  }
  return false;  // no closing quote
}

// Backslash, quote, newline, CR and tab get short escapes, other control bytes and 0x7f get \xHH
// with lower-case digits, and all other bytes, including those at or above 0x80, are copied as
// they are.
void AppendQuoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Compared unsigned so that bytes at or above 0x80, negative when char is signed, are copied
    // rather than escaped.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          out += "\\x";
          out.push_back(kHex[byte >> 4]);
          out.push_back(kHex[byte & 0xf]);
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

// Expects a type word, a quoted name, then the value, with blanks between and optionally after;
// anything left after the value fails the whole line.
bool ParseLine(std::string_view line, std::string& name, PrefValue& value) {
  SkipBlanks(line);
  std::string_view type = TakeWord(line);
  SkipBlanks(line);
  if (!ParseQuoted(line, name)) return false;
  SkipBlanks(line);
  if (type == "dword") {
    std::string_view digits = TakeWord(line);
    uint32_t number = 0;
    // from_chars refuses a sign and values above 4294967295, and the end check rejects trailing
    // text, so 70000x fails rather than reading 70000.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
      return false;
    }
    value = number;
  } else if (type == "string") {
    std::string text;
    if (!ParseQuoted(line, text)) return false;
    value = std::move(text);
  } else {
    return false;
  }
  SkipBlanks(line);
  return line.empty();
}

// Later lines for the same name replace earlier ones, so a duplicated name keeps its last value;
// blank, comment and unparsable lines are skipped.
PrefMap ParsePrefs(std::string_view text) {
  PrefMap prefs;
  std::string name;
  PrefValue value;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // npos means the last line had no newline; consuming all of it ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::string_view trimmed = line;
    SkipBlanks(trimmed);
    if (trimmed.empty() || trimmed.front() == '#') continue;
    if (ParseLine(line, name, value)) prefs.insert_or_assign(name, std::move(value));
  }
  return prefs;
}

// Entries come out in the map's name order after the header, so each rewrite sorts the file
// whatever order it had.
std::string FormatPrefs(const PrefMap& prefs) {
  std::string out(kFileHeader);
  for (const auto& [name, value] : prefs) {
    if (const auto* number = std::get_if<uint32_t>(&value)) {
      out += "dword ";
      AppendQuoted(out, name);
      out += ' ';
      out += std::to_string(*number);
    } else {
      out += "string ";
      AppendQuoted(out, name);
      out += ' ';
      AppendQuoted(out, std::get<std::string>(value));
    }
    out += '\n';
  }
  return out;
}

// An empty path (no known folder) and a missing or unreadable file both give an empty map.
PrefMap LoadPrefs(const fs::path& file) {
  std::string text;
  if (file.empty() || !ReadWholeFile(file, text)) return {};
  return ParsePrefs(text);
}

// --- Atomic replacement ---

bool ReplaceFileAtomically(const fs::path& folder, const fs::path& target, std::string_view data) {
  static uint64_t counter = 0;  // guarded by WriteMutex
  fs::path temp;
  UniqueFd fd(-1);
  // Only EEXIST moves on to the next name; any other open failure gives up at once, and after 100
  // taken names the write is dropped.
  for (int attempt = 0; attempt < 100 && !fd.valid(); ++attempt) {
    temp = folder / (".preferences." + std::to_string(::getpid()) + "." +
                     std::to_string(++counter) + ".tmp");
    fd.Assign(OpenRetrying(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666));
    if (!fd.valid() && errno != EEXIST) return false;
  }
  if (!fd.valid()) return false;

  // Syncing before the rename means that after a crash the name refers to complete contents, not
  // to a file whose data was never written.
  bool ok = WriteAll(fd.get(), data) && ::fsync(fd.get()) == 0;
  // close can report a deferred write error, so its result counts; it runs even when the write
  // already failed, so the file is closed before unlink.
  ok = fd.Reset() && ok;
  // rename replaces the target in one step only within one file system, which is why the temporary
  // is made in the same folder.
  if (ok) ok = ::rename(temp.c_str(), target.c_str()) == 0;
  // On any failure the temporary is removed and the old file stays as it was.
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable; a failure here does not undo the new file.
  UniqueFd dir(OpenRetrying(folder.c_str(), O_RDONLY | O_DIRECTORY));
  if (dir.valid()) ::fsync(dir.get());
  return true;
}

// Holds an exclusive advisory lock against writers in other processes; without a lock file the
// write goes ahead unlocked.
class CrossProcessLock {
 public:
  // flock is retried only when interrupted; any other failure, like a missing lock file, leaves
  // the write unlocked.
  explicit CrossProcessLock(const fs::path& path)
      : fd_(OpenRetrying(path.c_str(), O_RDWR | O_CREAT, 0666)) {
    if (!fd_.valid()) return;
    while (::flock(fd_.get(), LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  // Closing the descriptor releases the lock.

 private:
  UniqueFd fd_;
};

// Both locks are held across load, change and replace, the mutex taken first; the file lock is
// released first because it is destroyed first. A missing folder or a failed create or replace
// returns silently.
void StorePref(std::string_view name, PrefValue value) {
  fs::path folder = GetPrefsFolder();
  if (folder.empty()) return;
  std::lock_guard lock(WriteMutex());
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return;
  CrossProcessLock file_lock(folder / kLockFileName);
  fs::path file = folder / kPrefsFileName;
  PrefMap prefs = LoadPrefs(file);
  // Replaces the value even when the stored one had the other type.
  prefs.insert_or_assign(std::string(name), std::move(value));
  ReplaceFileAtomically(folder, file, FormatPrefs(prefs));
}

// std::less<> lets find take the string_view without building a std::string; the null for a
// missing name makes the callers' get_if return null too.
const PrefValue* FindPref(const PrefMap& prefs, std::string_view name) {
  auto it = prefs.find(name);
  return it == prefs.end() ? nullptr : &it->second;
}

}  // namespace

// A non-empty override is used as given, even when relative; otherwise the XDG or home base gets
// two fixed folders appended, and empty means neither base is known.
fs::path GetPrefsFolder() {
  std::string_view override_folder = NonEmptyEnv("MIRELOCK_CONFIG_DIR");
  if (!override_folder.empty()) return fs::path(override_folder);
  fs::path base = XdgBaseFolder("XDG_CONFIG_HOME", ".config");
  if (base.empty()) return {};
  return base / "Quorvel" / "com.quorvel.Mirelock2";
}

fs::path GetPrefsFilePath() {
  fs::path folder = GetPrefsFolder();
  return folder.empty() ? folder : folder / kPrefsFileName;
}

// Parses the whole file on every call without locking; a name stored as a string gives the
// default.
uint32_t ReadPrefDWORD(std::string_view name, uint32_t default_value) {
  PrefMap prefs = LoadPrefs(GetPrefsFilePath());
  const auto* number = std::get_if<uint32_t>(FindPref(prefs, name));
  return number != nullptr ? *number : default_value;
}

void WritePrefDWORD(std::string_view name, uint32_t value) {
  StorePref(name, value);
}

bool ReadPrefString(std::string_view name, std::string& out) {
  PrefMap prefs = LoadPrefs(GetPrefsFilePath());
  const auto* text = std::get_if<std::string>(FindPref(prefs, name));
  if (text == nullptr) return false;
  out = *text;
  return true;
}

void WritePrefString(std::string_view name, std::string_view text) {
  StorePref(name, std::string(text));
}

void ReadSkinName(std::string& out) {
  std::string name;
  // Only a stored string replaces out, cut at the first NUL and to at most kMaxSkinNameLength
  // bytes, so 300 bytes without a NUL keep 255.
  if (!ReadPrefString(kPrefSkin, name)) return;
  // The name is used as a C string and a path component: it ends at the first NUL.
  name.resize(std::min({name.find('\0'), name.size(), kMaxSkinNameLength}));
  out = std::move(name);
}

void WriteSkinName(std::string_view text) {
  WritePrefString(kPrefSkin, text);
}

}  // namespace platform
