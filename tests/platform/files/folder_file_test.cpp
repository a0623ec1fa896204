/*
 * Checks QV::FindFileInFolder against a folder holding plain files, symlinks pointing inside and
 * outside it, a FIFO, links to a device and to /etc, and a dangling link. Each name must give
 * kFound with its canonical path, kMissing with no path, or kRefused with an error text.
 */
#include "platform/files/folder_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

// A folder with files, links in and out, a FIFO and a sub-folder, beside a file outside it.
TEST(FolderFileTest, ANameLeadsOnlyToARegularFileInsideTheFolder) {
  testsupport::TempFolder root;
  const fs::path folder = root.Path() / "skin";
  fs::create_directories(folder / "images");
  std::ofstream(folder / "gui.lua") << "x";
  std::ofstream(folder / "images" / "a.png") << "x";
  std::ofstream(root.Path() / "outside.lua") << "x";
  // The FIFO, like the links to /dev/zero and /etc below, gives a name that exists but is not a
  // regular file inside the folder, so each must be refused.
  ASSERT_EQ(mkfifo((folder / "fifo.lua").c_str(), 0600), 0);
  // The relative target resolves inside the folder, so in.png is found under the real path of
  // images/a.png.
  fs::create_symlink("images/a.png", folder / "in.png");
  fs::create_symlink(root.Path() / "outside.lua", folder / "out.lua");
  fs::create_symlink("/dev/zero", folder / "zero.lua");
  fs::create_symlink("/etc", folder / "etc");
  fs::create_symlink(folder / "nothing", folder / "dangling.lua");

  // Expected paths are canonical, so the comparison still holds when the temporary root itself
  // sits behind a symlink.
  const fs::path real = fs::canonical(folder);
  const struct {
    const char* name;
    QV::FolderFile result;
    fs::path path;
  } cases[] = {
      {"gui.lua", QV::FolderFile::kFound, real / "gui.lua"},
      {"images/a.png", QV::FolderFile::kFound, real / "images" / "a.png"},
      {"in.png", QV::FolderFile::kFound, real / "images" / "a.png"},
      {"missing.lua", QV::FolderFile::kMissing, {}},
      {"out.lua", QV::FolderFile::kRefused, {}},
      {"../outside.lua", QV::FolderFile::kRefused, {}},
      {"etc/passwd", QV::FolderFile::kRefused, {}},
      {"/etc/passwd", QV::FolderFile::kRefused, {}},
      {"zero.lua", QV::FolderFile::kRefused, {}},
      {"fifo.lua", QV::FolderFile::kRefused, {}},
      {"images", QV::FolderFile::kRefused, {}},
      {".", QV::FolderFile::kRefused, {}},
      {"dangling.lua", QV::FolderFile::kRefused, {}},
      {"", QV::FolderFile::kRefused, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path;
    std::string error;
    EXPECT_EQ(QV::FindFileInFolder(folder.string(), c.name, &path, &error), c.result);
    EXPECT_EQ(path, c.path.string());
    // Error text is expected exactly for refusals, so kMissing and kFound both leave it empty.
    EXPECT_EQ(error.empty(), c.result != QV::FolderFile::kRefused) << error;
  }
  // A folder that is not there holds nothing.
  EXPECT_EQ(QV::FindFileInFolder((root.Path() / "none").string(), "gui.lua", nullptr, nullptr),
            QV::FolderFile::kMissing);
}

}  // namespace
