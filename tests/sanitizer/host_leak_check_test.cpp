// mirelock-host's leak check at exit survives the plug-in file's thread-local block starting 16
// bytes into a page. Where that block lands follows from the allocations made before it, the
// copies of long arguments of the block's size among them: the test measures where it lands and
// how far such a --note and a --set move it, then renders with the arguments that put it there.
#include <elf.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/host_cli.h"
#include "support/temp_folder.h"

namespace {

constexpr uint64_t kPage = 4096;
constexpr uint64_t kFaultOffset = 16;

// The size of the plug-in file's thread-local block, from its program headers; 0 without one.
size_t ThreadLocalSize(const char* path) {
  std::ifstream file(path, std::ios::binary);
  Elf64_Ehdr header{};
  if (!file.read(reinterpret_cast<char*>(&header), sizeof header)) return 0;
  for (int i = 0; i < header.e_phnum; ++i) {
    Elf64_Phdr program{};
    file.seekg(static_cast<std::streamoff>(header.e_phoff + i * sizeof program));
    if (!file.read(reinterpret_cast<char*>(&program), sizeof program)) return 0;
    if (program.p_type == PT_TLS) return program.p_memsz;
  }
  return 0;
}

// Arguments of `length` bytes: the heap blocks of their copies are of the thread-local block's
// size when the length is one less than it.
std::vector<std::string> RenderArgs(const std::string& out, size_t length, int notes, int sets) {
  std::vector<std::string> args = {"render", "trigger", "--seconds", "0.1", "--out", out};
  for (int i = 0; i < notes; ++i) {
    const std::string note = "0.0" + std::to_string(i % 10) + ":60:100:0.01";
    args.insert(args.end(), {"--note", std::string(length - note.size(), '0') + note});
  }
  const std::string set = "Trigger Note=";
  for (int i = 0; i < sets; ++i)
    args.insert(args.end(), {"--set", set + std::string(length - set.size() - 2, '0') + "60"});
  return args;
}

// Runs the host with these sanitizer options; its exit code and what it printed.
testsupport::ProcessResult RunWith(const std::string& options, std::vector<std::string> args) {
  const char* before = std::getenv("ASAN_OPTIONS");
  const std::string kept = before != nullptr ? before : "";
  ::setenv("ASAN_OPTIONS", (kept + ":" + options).c_str(), 1);
  testsupport::ProcessResult result = hostcli::Host(std::move(args));
  ::setenv("ASAN_OPTIONS", kept.c_str(), 1);
  return result;
}

// Where the main thread's first dynamic thread-local block starts, as the sanitizer's own
// interception of the lookups reports it.
std::optional<uint64_t> BlockStart(const std::string& out, size_t length, int notes, int sets) {
  const testsupport::ProcessResult r = RunWith(
      "detect_leaks=0:intercept_tls_get_addr=1:verbosity=2", RenderArgs(out, length, notes, sets));
  std::smatch found;
  static const std::regex start("tls_beg: 0x([0-9a-f]+)");
  if (!std::regex_search(r.err, found, start)) return std::nullopt;
  return std::stoull(found[1].str(), nullptr, 16);
}

TEST(HostLeakCheckTest, ExitCheckSurvivesTheThreadLocalBlockAtPageOffsetSixteen) {
  testsupport::TempFolder folder;
  const std::string out = folder.File("out.wav");
  const size_t block = ThreadLocalSize(MIRELOCK_PLUGIN_PATH);
  ASSERT_GE(block, 32u) << "the plug-in file's thread-local block is too small for the arguments";
  const size_t length = block - 1;

  // The host's own start-up options leave the lookups alone, whatever the block's size.
  const testsupport::ProcessResult own =
      RunWith("detect_leaks=0:verbosity=2", RenderArgs(out, length, 0, 0));
  EXPECT_EQ(own.exitCode, 0) << own.err;
  EXPECT_EQ(own.err.find("__tls_get_addr:"), std::string::npos)
      << "mirelock-host intercepts the thread-local lookups";

  const std::optional<uint64_t> base = BlockStart(out, length, 0, 0);
  const std::optional<uint64_t> one_note = BlockStart(out, length, 1, 0);
  const std::optional<uint64_t> one_set = BlockStart(out, length, 0, 1);
  ASSERT_TRUE(base && one_note && one_set) << "the sanitizer reported no thread-local block";
  const uint64_t note_step = *one_note - *base;
  const uint64_t set_step = *one_set - *base;

  // The fewest arguments that move the block to the offset. Blocks of some sizes never start
  // there (their heap blocks' starts keep a larger alignment): then the check above is the test.
  std::optional<std::pair<int, int>> chosen;
  for (int total = 0; total < 160 && !chosen; ++total) {
    for (int sets = 0; sets <= std::min(total, 8) && !chosen; ++sets) {
      const uint64_t at = *base + static_cast<uint64_t>(total - sets) * note_step +
                          static_cast<uint64_t>(sets) * set_step;
      if (at % kPage == kFaultOffset) chosen = std::make_pair(total - sets, sets);
    }
  }
  if (!chosen) return;
  const auto [notes, sets] = *chosen;
  ASSERT_EQ(BlockStart(out, length, notes, sets).value_or(0) % kPage, kFaultOffset)
      << notes << " notes and " << sets << " settings";

  // The host's own options, as a user's sanitizer build runs it.
  const testsupport::ProcessResult r =
      RunWith("detect_leaks=1", RenderArgs(out, length, notes, sets));
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err.find("Tracer caught"), std::string::npos) << r.err;
}

}  // namespace
