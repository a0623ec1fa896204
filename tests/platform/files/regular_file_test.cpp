#include "platform/files/regular_file.h"

#include <sys/stat.h>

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

std::string ReadBack(FILE* f) {
  std::string text;
  char buffer[256];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
  return text;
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
      {folder_.File("folder"), false, "is a folder"},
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
    FILE* stream = QV::OpenRegularFile(c.path, "r", &error);
    EXPECT_EQ(stream != nullptr, c.readable);
    if (stream) std::fclose(stream);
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

TEST_F(RegularFileTest, StreamsOpenInEachModeAndRefuseOthers) {
  std::string error;
  FILE* f = QV::OpenRegularFile(folder_.File("ten"), "a", &error);
  ASSERT_NE(f, nullptr) << error;
  std::fputs("A", f);
  std::fclose(f);
  f = QV::OpenRegularFile(folder_.File("ten"), "rb", &error);
  ASSERT_NE(f, nullptr) << error;
  EXPECT_EQ(ReadBack(f), "0123456789A");
  std::fclose(f);

  f = QV::OpenRegularFile(folder_.File("new"), "w+", &error);
  ASSERT_NE(f, nullptr) << error;
  std::fputs("fresh", f);
  std::rewind(f);
  EXPECT_EQ(ReadBack(f), "fresh");
  std::fclose(f);
  f = QV::OpenRegularFile(folder_.File("new"), "wb", &error);
  ASSERT_NE(f, nullptr) << error;
  std::fclose(f);
  EXPECT_EQ(fs::file_size(folder_.Path() / "new"), 0u);

  // Writes are refused to what is not a regular file, before anything is truncated or created.
  for (const char* mode : {"w", "a", "r+"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(QV::OpenRegularFile("/dev/null", mode, &error), nullptr);
    EXPECT_EQ(QV::OpenRegularFile(folder_.File("fifo"), mode, &error), nullptr);
  }
  EXPECT_EQ(QV::OpenRegularFile(folder_.File("missing"), "r+", &error), nullptr);
  EXPECT_FALSE(fs::exists(folder_.Path() / "missing"));
  for (const char* mode : {"", "x", "rw", "r++", "wbb", "r+b+"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(QV::OpenRegularFile(folder_.File("ten"), mode, &error), nullptr);
    EXPECT_NE(error.find("invalid mode"), std::string::npos) << error;
  }
}

}  // namespace
