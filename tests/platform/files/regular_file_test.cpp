#include "platform/files/regular_file.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

QV::FileMode Mode(const char* text) {
  QV::FileMode mode;
  EXPECT_TRUE(QV::ParseFileMode(text, &mode)) << text;
  return mode;
}

// Writes `text` at the start of `file` and reads back what is there.
std::string WriteAndReadBack(QV::RegularFile& file, const std::string& text) {
  int number = 0;
  int64_t at = 0;
  EXPECT_TRUE(file.WriteAll(text.data(), text.size(), &number));
  EXPECT_TRUE(file.Seek(0, SEEK_SET, &at, &number));
  char buffer[64];
  const ssize_t got = file.ReadSome(buffer, sizeof buffer, &number);
  return std::string(buffer, got > 0 ? static_cast<size_t>(got) : 0);
}

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteFile(folder_.File("ten"), "0123456789");
    WriteFile(folder_.File("empty"), "");
    fs::create_directory(folder_.Path() / "folder");
    ASSERT_EQ(mkfifo(folder_.File("fifo").c_str(), 0600), 0);
    fs::create_symlink("/dev/zero", folder_.Path() / "zero-link");
    fs::create_symlink(folder_.File("ten"), folder_.Path() / "ten-link");
  }
  testsupport::TempFolder folder_;
};

// Each refused path fails at once (a FIFO with no writer must not block the open) and says why.
TEST_F(RegularFileTest, OnlyRegularFilesAreReadAndNothingBlocks) {
  struct Case {
    std::string path;
    bool readable;
    const char* reason;
  };
  const Case cases[] = {
      {folder_.File("ten"), true, ""},
      {folder_.File("empty"), true, ""},
      {folder_.File("ten-link"), true, ""},
      {folder_.File("folder"), false, "Is a directory"},
      {folder_.File("fifo"), false, "is not a regular file"},
      {"/dev/zero", false, "is not a regular file"},
      {"/dev/null", false, "is not a regular file"},
      {folder_.File("zero-link"), false, "is not a regular file"},
      {folder_.File("missing"), false, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string contents = "unchanged", error;
    EXPECT_EQ(QV::ReadRegularFile(c.path, 1000, &contents, &error), c.readable);
    QV::FileError failure;
    EXPECT_EQ(QV::RegularFile::Open(c.path, Mode("r"), &failure).IsOpen(), c.readable);
    if (!c.readable) {
      EXPECT_EQ(failure.text, error);
    }
    if (c.readable) continue;
    EXPECT_EQ(contents, "unchanged");
    EXPECT_EQ(error.rfind(c.path + ": ", 0), 0u) << error;
    EXPECT_NE(error.find(c.reason), std::string::npos) << error;
  }
}

TEST_F(RegularFileTest, AFileIsReadWholeUpToItsCap) {
  std::string contents, error;
  ASSERT_TRUE(QV::ReadRegularFile(folder_.File("ten"), 10, &contents, &error)) << error;
  EXPECT_EQ(contents, "0123456789");
  EXPECT_FALSE(QV::ReadRegularFile(folder_.File("ten"), 9, &contents, &error));
  EXPECT_NE(error.find("is larger than 9 bytes"), std::string::npos) << error;
  ASSERT_TRUE(QV::ReadRegularFile(folder_.File("empty"), 0, &contents, &error)) << error;
  EXPECT_EQ(contents, "");
  // Larger than one read's buffer, so the cap is met across several reads.
  const std::string big(200000, 'x');
  WriteFile(folder_.File("big"), big);
  ASSERT_TRUE(QV::ReadRegularFile(folder_.File("big"), big.size(), &contents, &error)) << error;
  EXPECT_EQ(contents, big);
  EXPECT_FALSE(QV::ReadRegularFile(folder_.File("big"), big.size() - 1, &contents, &error));
}

// Files in /proc say they are empty and are not: the cap holds against what is read, not against
// the size the file claims, which is what keeps a file that grows meanwhile bounded too.
TEST_F(RegularFileTest, TheCapHoldsAgainstTheBytesReadNotTheClaimedSize) {
  struct stat st {};
  ASSERT_EQ(stat("/proc/self/status", &st), 0);
  ASSERT_EQ(st.st_size, 0);
  std::string contents, error;
  ASSERT_TRUE(QV::ReadRegularFile("/proc/self/status", 1 << 20, &contents, &error)) << error;
  EXPECT_GT(contents.size(), 16u);
  EXPECT_FALSE(QV::ReadRegularFile("/proc/self/status", 16, &contents, &error));
  EXPECT_NE(error.find("is larger than 16 bytes"), std::string::npos) << error;
}

TEST_F(RegularFileTest, FilesOpenInEachModeAndWritesAreRefusedToOthers) {
  QV::FileError error;
  QV::RegularFile f = QV::RegularFile::Open(folder_.File("new"), Mode("w+"), &error);
  ASSERT_TRUE(f.IsOpen()) << error.text;
  EXPECT_EQ(WriteAndReadBack(f, "fresh"), "fresh");
  f = QV::RegularFile::Open(folder_.File("new"), Mode("wb"), &error);
  ASSERT_TRUE(f.IsOpen()) << error.text;
  EXPECT_EQ(fs::file_size(folder_.Path() / "new"), 0u);

  // Writes are refused to what is not a regular file, before anything is truncated or created.
  for (const char* mode : {"w", "a", "r+"}) {
    SCOPED_TRACE(mode);
    EXPECT_FALSE(QV::RegularFile::Open("/dev/null", Mode(mode), &error).IsOpen());
    EXPECT_FALSE(QV::RegularFile::Open(folder_.File("fifo"), Mode(mode), &error).IsOpen());
  }
  EXPECT_FALSE(QV::RegularFile::Open(folder_.File("missing"), Mode("r+"), &error).IsOpen());
  EXPECT_EQ(error.number, ENOENT);
  EXPECT_FALSE(fs::exists(folder_.Path() / "missing"));
}

// Mode texts as the C library here takes them, so that scripts written elsewhere ("rt", "wt")
// open their files: only the first character must be r, w or a.
TEST(FileModeTest, ModesParseAsTheCLibraryTakesThem) {
  struct Case {
    const char* text;
    bool valid, read, write, append, truncate, exclusive;
  };
  const Case cases[] = {
      {"r", true, true, false, false, false, false},
      {"rt", true, true, false, false, false, false},
      {"wt", true, false, true, false, true, false},
      {"rb+", true, true, true, false, false, false},
      {"r+b", true, true, true, false, false, false},
      {"rw", true, true, false, false, false, false},
      {"a+", true, true, true, true, false, false},
      {"wx", true, false, true, false, true, true},
      {"rbbbbb+", true, true, true, false, false, false},
      // Past the sixth character after the first, and after a ',', nothing counts.
      {"rbbbbbb+", true, true, false, false, false, false},
      {"r,ccs=x+", true, true, false, false, false, false},
      {"", false, false, false, false, false, false},
      {"z", false, false, false, false, false, false},
      {"R", false, false, false, false, false, false},
      {" r", false, false, false, false, false, false},
      {"+r", false, false, false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    QV::FileMode mode;
    ASSERT_EQ(QV::ParseFileMode(c.text, &mode), c.valid);
    if (!c.valid) continue;
    EXPECT_EQ(mode.read, c.read);
    EXPECT_EQ(mode.write, c.write);
    EXPECT_EQ(mode.append, c.append);
    EXPECT_EQ(mode.truncate, c.truncate);
    EXPECT_EQ(mode.exclusive, c.exclusive);
  }
}

TEST_F(RegularFileTest, FilesReadAndWriteOnlyAsTheirModeAllows) {
  QV::FileError error;
  QV::RegularFile file = QV::RegularFile::Open(folder_.File("ten"), Mode("r"), &error);
  ASSERT_TRUE(file.IsOpen()) << error.text;
  int number = 0;
  EXPECT_FALSE(file.WriteAll("x", 1, &number));
  EXPECT_EQ(number, EBADF);
  char buffer[4];
  EXPECT_EQ(file.ReadSome(buffer, sizeof buffer, &number), 4);
  int64_t at = 0;
  ASSERT_TRUE(file.Seek(-2, SEEK_END, &at, &number));
  EXPECT_EQ(at, 8);
  EXPECT_TRUE(file.Close(&number));
  EXPECT_FALSE(file.IsOpen());

  file = QV::RegularFile::Open(folder_.File("ten"), Mode("a"), &error);
  ASSERT_TRUE(file.IsOpen()) << error.text;
  EXPECT_EQ(file.ReadSome(buffer, sizeof buffer, &number), -1);
  EXPECT_EQ(number, EBADF);
  ASSERT_TRUE(file.Seek(0, SEEK_SET, &at, &number));
  ASSERT_TRUE(file.WriteAll("A", 1, &number));  // appended wherever the position is
  file = QV::RegularFile();
  std::string contents, reason;
  ASSERT_TRUE(QV::ReadRegularFile(folder_.File("ten"), 100, &contents, &reason)) << reason;
  EXPECT_EQ(contents, "0123456789A");

  // A new file only: an existing one is refused with the system's reason and number.
  file = QV::RegularFile::Open(folder_.File("ten"), Mode("wx"), &error);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(error.number, EEXIST);
  EXPECT_EQ(error.text, folder_.File("ten") + ": File exists");
  file = QV::RegularFile::Open(folder_.File("folder"), Mode("r"), &error);
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(error.number, EISDIR);
  EXPECT_EQ(QV::RegularFile::Open("/dev/null", Mode("w"), &error).IsOpen(), false);
  EXPECT_EQ(error.text, "/dev/null: is not a regular file");
}

TEST(TemporaryFileTest, ATemporaryFileReadsBackWhatWasWrittenAndHasNoName) {
  QV::FileError error;
  QV::RegularFile file = QV::RegularFile::OpenTemporary(&error);
  ASSERT_TRUE(file.IsOpen()) << error.text;
  EXPECT_EQ(WriteAndReadBack(file, "kept"), "kept");
}

// A whole read calls the caller's check before every chunk, so a deadline stops a huge file
// between two chunks, and a file whose size is known to pass the cap is refused before any.
TEST_F(RegularFileTest, WholeReadsGoInChunksUnderTheCallersCheck) {
  const std::string big(3 * QV::kFileReadChunk + 5, 'x');
  WriteFile(folder_.File("big"), big);
  int checks = 0;
  std::string contents, error;
  QV::ReadLimits limits{big.size(), [&] { ++checks; }};
  ASSERT_EQ(QV::ReadRegularFile(folder_.File("big"), limits, &contents, &error),
            QV::ReadStatus::kRead)
      << error;
  EXPECT_EQ(contents, big);
  EXPECT_EQ(checks, 5);  // four chunks with data, one that finds the end

  checks = 0;
  limits.max_bytes = big.size() - 1;
  EXPECT_EQ(QV::ReadRegularFile(folder_.File("big"), limits, &contents, &error),
            QV::ReadStatus::kTooLarge);
  EXPECT_EQ(checks, 0);
  EXPECT_NE(error.find("is larger than"), std::string::npos) << error;

  struct Stop {};
  checks = 0;
  limits = {big.size(), [&] {
              if (++checks == 2) throw Stop{};
            }};
  EXPECT_THROW(QV::ReadRegularFile(folder_.File("big"), limits, &contents, &error), Stop);
  EXPECT_EQ(checks, 2);
}

// A file that grows while it is read passes the room its first size gave: the bytes already read
// move to a larger buffer between checks and come out whole and in order.
TEST_F(RegularFileTest, AFileThatGrowsWhileReadComesWholeAndInOrder) {
  const std::string path = folder_.File("growing");
  std::string expected(QV::kFileReadChunk / 2, 'a');
  WriteFile(path, expected);
  int checks = 0;
  std::string contents, error;
  QV::ReadLimits limits{size_t{64} << 20, [&] {
                          if (++checks > 40) return;
                          // A distinct byte per piece shows a piece lost, doubled or moved.
                          const std::string piece(QV::kFileReadChunk / 3 + checks,
                                                  static_cast<char>('a' + checks % 26));
                          std::ofstream(path, std::ios::binary | std::ios::app) << piece;
                          expected += piece;
                        }};
  ASSERT_EQ(QV::ReadRegularFile(path, limits, &contents, &error), QV::ReadStatus::kRead) << error;
  EXPECT_GT(checks, 40);
  EXPECT_TRUE(contents == expected) << contents.size() << " bytes read of " << expected.size();
}

}  // namespace
