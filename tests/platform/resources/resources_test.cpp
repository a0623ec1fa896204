/*
 * Tests embedded resource tables and lookups by FindResource. TestResources is a table built from
 * the test data manifest. Each entry carries a type, an id, a file name and the file's bytes, and
 * the tests compare those bytes with the files on disk in the test data folder named by a build
 * macro. FindResource must match type and id together and return null when nothing matches.
 * ProductResources is checked for unique keys, each of which must resolve to its own entry.
 */
#include "platform/resources/resources.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace mirelock_test {
std::span<const platform::Resource> TestResources();
}

namespace {

using platform::FindResource;
using platform::Resource;

// EXPECT is used, so a missing file records a failure and the test goes on with an empty vector.
std::vector<unsigned char> ReadTestFile(const std::string& name) {
  std::ifstream in(std::string(MIRELOCK_RESOURCES_TESTDATA) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Mirrors one manifest row: type, id and the path relative to the test data folder.
struct Entry {
  uint32_t type;
  uint32_t id;
  const char* name;
};

// Every line of testdata/manifest.txt.
constexpr Entry kManifest[] = {
    {256, 136, "hello.lua"},
    {256, 135, "scripts/gui.lua"},
    {256, 120, "odd.lua"},
    {257, 120, "all_bytes.bin"},
    {256, 7, "empty.bin"},
    {258, 99, "sixteen.bin"},
    {4294967295u, 0, "with blank.txt"},
};

TEST(EmbeddedResources, EveryManifestEntryHoldsTheFileExactly) {
  auto table = mirelock_test::TestResources();
  // Equal sizes, together with a successful lookup for each distinct manifest key, rule out extra
  // entries.
  EXPECT_EQ(table.size(), std::size(kManifest));
  for (const Entry& entry : kManifest) {
    SCOPED_TRACE(entry.name);
    const Resource* found = FindResource(table, entry.type, entry.id);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->type, entry.type);
    EXPECT_EQ(found->id, entry.id);
    EXPECT_EQ(found->name, entry.name);
    std::vector<unsigned char> expected = ReadTestFile(entry.name);
    EXPECT_EQ(std::vector<unsigned char>(found->bytes.begin(), found->bytes.end()), expected);
  }
}

TEST(EmbeddedResources, BinaryBytesSurviveIncludingNuls) {
  const Resource* atlas =
      FindResource(mirelock_test::TestResources(), platform::kResourceTypePng, 120);
  ASSERT_NE(atlas, nullptr);
  // Bytes 0 to 255 in order, then three more with a NUL at index 256 and at 258, so neither an
  // inner nor a final NUL shortens the entry.
  ASSERT_EQ(atlas->bytes.size(), 259u);
  for (size_t i = 0; i < 256; ++i) EXPECT_EQ(atlas->bytes[i], i) << i;
  EXPECT_EQ(atlas->bytes[256], 0);
  EXPECT_EQ(atlas->bytes[258], 0);
}

TEST(EmbeddedResources, EmptyFileIsAnEmptyEntry) {
  const Resource* empty =
      FindResource(mirelock_test::TestResources(), platform::kResourceTypeLua, 7);
  ASSERT_NE(empty, nullptr);
  EXPECT_TRUE(empty->bytes.empty());
  // text() of an empty entry must be an empty view as well.
  EXPECT_TRUE(empty->text().empty());
}

TEST(EmbeddedResources, TextViewsTheBytes) {
  const Resource* script = FindResource(mirelock_test::TestResources(), 256, 136);
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(script->text(), "print(\"hello\")\n");
}

TEST(EmbeddedResources, TypeAndIdMustBothMatch) {
  auto table = mirelock_test::TestResources();
  // The entry at type 4294967295, id 0 shares its id with {0, 0} and its type with {4294967295,
  // 1}, so neither field alone may produce a match.
  const std::pair<uint32_t, uint32_t> kMissing[] = {
      {257, 136},  // id of a script, type of an image
      {256, 121},  // no such id
      {0, 0},      // the id of the max-type entry with another type
      {4294967295u, 1}, {255, 120},
  };
  for (auto [type, id] : kMissing) {
    EXPECT_EQ(FindResource(table, type, id), nullptr) << type << " " << id;
  }
  // One id under two types gives two different files.
  const Resource* script = FindResource(table, 256, 120);
  const Resource* image = FindResource(table, 257, 120);
  ASSERT_NE(script, nullptr);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(script->name, "odd.lua");
  EXPECT_EQ(image->name, "all_bytes.bin");
}

TEST(EmbeddedResources, EmptyTableFindsNothing) {
  EXPECT_EQ(FindResource(std::span<const Resource>(), 256, 136), nullptr);
}

TEST(ProductResources, EveryEntryIsFoundByItsOwnTypeAndId) {
  std::set<std::pair<uint32_t, uint32_t>> seen;
  for (const Resource& entry : platform::ProductResources()) {
    SCOPED_TRACE(entry.name);
    EXPECT_TRUE(seen.emplace(entry.type, entry.id).second) << "listed twice";
    // Compares addresses, so the single-table lookup must return this very entry of
    // ProductResources, not another entry with an equal key.
    EXPECT_EQ(FindResource(entry.type, entry.id), &entry);
  }
}

}  // namespace
