// Calibration files: the text written and read as pure functions (exact round trips, gap filling,
// every refusal), and the four editor actions pressed as buttons of a skin script over real
// Follower, Quantizer and Voice Controller instances, the file choosers and error boxes answered
// by the scripted dialog service; and a load beside blocks rendering and frames drawn.
#include "gui/dialogs/calibration_files.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "framework/au_base.h"
#include "framework/state_chunk.h"
#include "gui/core/pv_manager.h"
#include "gui/displays/calibration_display.h"
#include "gui/lua/plugin_lua_gui.h"
#include "gui/widgets/button.h"
#include "gui_test_support.h"
#include "modules/quantizer/quantizer_module.h"
#include "modules/shared/calibration_handover.h"
#include "platform/prefs/prefs.h"
#include "platform/ui/dialog_service.h"
#include "support/module_host.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using modules::CalibrationPoint;
using modules::kCalibrationPoints;

// Tests the calibration text format in two layers. First FormatCalibrationFile,
// ParseCalibrationFile and the quantizer list parser are called as pure string functions, checked
// against exact output, bit-exact round trips, gap filling and a table of refusals whose messages
// come back through ErrorOf. Then the VCSave, VCLoad, QuantizerLoad and Transfer actions are
// pressed as buttons that ActionEditor builds from a written skin script over module instances.
// The CalibrationActions fixture installs a ScriptedDialogService per test, so each chooser answer
// is queued before its press and every dialog shown is read back in order from Asked(). Module
// tables are reached through raw pointers returned by QueryProperty and are written and read
// directly. The last test runs a render task, an audio thread and this thread together over one
// Voice Controller.
constexpr char kHeader[] = "Mirelock Calibration Data\nversion: 1\n";
// Label and pattern pairs, joined by colons and separated by commas, exactly as the choosers are
// asked for them.
constexpr char kFilters[] = "Text Files (*.txt):*.txt,All Files (*.*):*";
// What the scripted service records for the two choosers.
const std::string kOpenAsked = "open|Please choose a calibration file|" + std::string(kFilters);
// The save chooser's record has an empty second field and ends with the txt extension.
const std::string kSaveAsked = "save||" + std::string(kFilters) + "|txt";

// Runs a parse and returns the CalibrationFileError message, or an empty string if nothing was
// thrown; any other exception type propagates and fails the test.
std::string ErrorOf(const std::function<void()>& parse) {
  try {
    parse();
  } catch (const QV::CalibrationFileError& error) {
    return error.what();
  }
  return "";
}

// ---- the text -----------------------------------------------------------------------------------

TEST(CalibrationFileText, WritesTheValidPointsInIndexOrder) {
  std::array<CalibrationPoint, 8> points{};
  std::array<uint8_t, 8> valid{};
  // The 9.0f in each point's other field never appears in the output, so only value is written.
  points[1] = {9.0f, 0.25f};
  points[3] = {9.0f, -0.5f};
  points[5] = {9.0f, 0.75f};  // not valid: not written
  valid[1] = valid[3] = 1;
  // Each line is the index, a space and the value with eight decimals; empty arrays give the
  // header alone.
  EXPECT_EQ(QV::FormatCalibrationFile(points, valid),
            std::string(kHeader) + "1 0.25000000\n3 -0.50000000\n");
  EXPECT_EQ(QV::FormatCalibrationFile({}, {}), kHeader);
}

TEST(CalibrationFileText, EveryFloatReadsBackBitForBit) {
  // Eight decimals would lose the small ones; those are written with the digits they need.
  const std::vector<float> values = {0.0f,        -0.0f,        1.0f,      -1.0f,
                                     0.1f,        1e-9f,        -3.7e-5f,  1e-40f,
                                     0.33333334f, 0.015686275f, 0.999999f, -0.123456789f};
  std::vector<CalibrationPoint> points(values.size());
  std::vector<uint8_t> valid(values.size(), 1);
  for (size_t i = 0; i < values.size(); ++i) points[i].value = values[i];
  const std::string text = QV::FormatCalibrationFile(points, valid);
  // Index 4 holds 0.1, which still prints as 0.10000000, so the plain eight-decimal form stays for
  // the values it can hold.
  EXPECT_NE(text.find("\n4 0.10000000\n"), std::string::npos) << text;
  const QV::LoadedCalibration loaded = QV::ParseCalibrationFile(text, values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(i);
    // memcmp rather than == so that -0.0 and 0.0 are told apart and the subnormal 1e-40 has to
    // match exactly.
    EXPECT_EQ(std::memcmp(&loaded.values[i], &values[i], sizeof(float)), 0)
        << loaded.values[i] << " vs " << values[i];
    EXPECT_EQ(loaded.valid[i], 1);
  }
}

TEST(CalibrationFileText, GapsAreInterpolatedAndTheRestCopiedByOctaves) {
  // Only notes 60 and 48 are given, in that order, so the parser must place them by index and not
  // by line order.
  const QV::LoadedCalibration t =
      QV::ParseCalibrationFile(std::string(kHeader) + "60 0.5\n48 0.25\n", kCalibrationPoints);
  ASSERT_EQ(t.values.size(), kCalibrationPoints);
  for (size_t i = 0; i < kCalibrationPoints; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(t.valid[i], i == 48 || i == 60 ? 1 : 0);
    // The octave 48..60 holds the line between the two points; every other note the same
    // position of that octave.
    const size_t in_octave = i < 48 ? 48 + (i % 12) : i > 60 ? 49 + ((i - 49) % 12) : i;
    const float expected = 0.25f + static_cast<float>(in_octave - 48) * 0.25f / 12.0f;
    EXPECT_FLOAT_EQ(t.values[i], expected);
  }
  // Notes a whole octave apart hold the same value on both sides of the known octave: 47 matches
  // 59, 128 matches 116 (both map to 56), and 0 matches 48.
  EXPECT_EQ(t.values[47], t.values[59]);
  EXPECT_EQ(t.values[128], t.values[116]);
  EXPECT_EQ(t.values[0], t.values[48]);

  // Saving it again writes the two points only.
  std::vector<CalibrationPoint> points(kCalibrationPoints);
  // Every value is filled in but only the two valid flags are set, so the interpolated notes stay
  // out of the file.
  for (size_t i = 0; i < kCalibrationPoints; ++i) points[i].value = t.values[i];
  EXPECT_EQ(QV::FormatCalibrationFile(points, t.valid),
            std::string(kHeader) + "48 0.25000000\n60 0.50000000\n");
}

TEST(CalibrationFileText, ShortAndEmptyTablesNeedNoWrapAround) {
  const std::string one_point = std::string(kHeader) + "2 0.5\n";
  // With 5 points the single point at 2 is kept and the others stay 0; with 0 points the header
  // alone parses to an empty table, but any index is out of range.
  const QV::LoadedCalibration five = QV::ParseCalibrationFile(one_point, 5);
  EXPECT_EQ(five.values, (std::vector<float>{0, 0, 0.5f, 0, 0}));
  EXPECT_EQ(QV::ParseCalibrationFile(kHeader, 0).values.size(), 0u);
  EXPECT_EQ(ErrorOf([&] { QV::ParseCalibrationFile(one_point, 0); }), "Index out of range");
}

TEST(CalibrationFileText, WindowsLineEndsRead) {
  const QV::LoadedCalibration crlf = QV::ParseCalibrationFile(
      "Mirelock Calibration Data\r\nversion: 1\r\n48 0.25\r\n60 0.5\r\n", kCalibrationPoints);
  const QV::LoadedCalibration lf =
      QV::ParseCalibrationFile(std::string(kHeader) + "48 0.25\n60 0.5\n", kCalibrationPoints);
  EXPECT_EQ(crlf.values, lf.values);
  EXPECT_EQ(crlf.valid, lf.valid);
  // The last line may lack its line end; space around the numbers is allowed.
  const QV::LoadedCalibration loose =
      QV::ParseCalibrationFile(std::string(kHeader) + " 3\t+0.5 \n5 1e-50\n4 -1e-1", 8);
  EXPECT_EQ(loose.values[3], 0.5f);
  EXPECT_EQ(loose.values[4], -0.1f);
  EXPECT_EQ(loose.values[5], 0.0f);  // too small for a float is 0, not an error
  EXPECT_EQ(loose.valid[5], 1);
}

// One refused input with the exact message it must raise; the list is shared by the parser test
// and the load action test, which expects the same text in an error box.
struct Refusal {
  const char* name;
  std::string text;
  std::string error;
};

// Line errors quote the line as read, with a CRLF end shown as a bare newline and no newline when
// the file ends without one. NaN, infinities, 1.5 and overflow fail the value check, while indexes
// past the table, negative ones and ones beyond an integer fail the index check.
std::vector<Refusal> TableRefusals() {
  const std::string h = kHeader;
  return {
      {"empty file", "", "Failed to read line from file"},
      {"missing header", "48 0.25\n60 0.5\n", "Failed to read file header"},
      {"header with trailing space", "Mirelock Calibration Data \nversion: 1\n",
       "Failed to read file header"},
      {"header only line", "Mirelock Calibration Data\n", "Failed to read line from file"},
      {"version text", "Mirelock Calibration Data\nversion: one\n", "Failed to get version number"},
      {"version with a fraction", "Mirelock Calibration Data\nversion: 1.5\n",
       "Failed to get version number"},
      {"version 2", "Mirelock Calibration Data\nversion: 2\n", "Invalid version number"},
      {"text in a number", h + "48 0.25\n60 0.5abc\n", "Failed to parse line: \"60 0.5abc\n\""},
      {"letter in an index", h + "6O 0.5\r\n", "Failed to parse line: \"6O 0.5\n\""},
      {"index alone", h + "60", "Failed to parse line: \"60\""},
      {"empty line", h + "48 0.25\n\n", "Failed to parse line: \"\n\""},
      {"plus minus", h + "60 +-0.5\n", "Failed to parse line: \"60 +-0.5\n\""},
      {"NaN", h + "60 nan\n", "Value out of range"},
      {"infinity", h + "60 -inf\n", "Value out of range"},
      {"1.5", h + "60 1.5\n", "Value out of range"},
      {"past a float", h + "60 1e999\n", "Value out of range"},
      {"index past the table", h + "200 0.5\n", "Index out of range"},
      {"negative index", h + "-1 0.5\n", "Index out of range"},
      {"index past an integer", h + "99999999999 0.5\n", "Index out of range"},
  };
}

TEST(CalibrationFileText, MalformedFilesAreRefusedWithTheirReason) {
  for (const Refusal& c : TableRefusals()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorOf([&] { QV::ParseCalibrationFile(c.text, kCalibrationPoints); }), c.error);
  }
  // A long refused line is shown as far as 255 bytes.
  const std::string long_line = std::string(300, '7') + " x\n";
  // 300 sevens and " x\n" make a 303-byte line, so the quoted part is 255 sevens with no line end.
  EXPECT_EQ(ErrorOf([&] { QV::ParseCalibrationFile(kHeader + long_line, 129); }),
            "Failed to parse line: \"" + long_line.substr(0, 255) + "\"");
}

TEST(CalibrationFileText, QuantizerListMergesEqualValuesAndSortsThem) {
  const modules::QuantizerCalibration c =
      QV::ParseQuantizerCalibrationFile(std::string(kHeader) + "200 0.5\n3 -0.25\n7 0.5\n0 0\n");
  ASSERT_EQ(c.count, 3u);
  EXPECT_EQ(c.value[0], -0.25f);
  EXPECT_EQ(c.note[0], 3u);
  EXPECT_EQ(c.value[1], 0.0f);
  EXPECT_EQ(c.note[1], 0u);
  EXPECT_EQ(c.value[2], 0.5f);
  EXPECT_EQ(c.note[2], 7u);  // the later line's note
  // Slots past count stay zero.
  EXPECT_EQ(c.value[3], 0.0f);
  EXPECT_EQ(c.note[3], 0u);

  std::string many = kHeader;
  // 130 lines with the values i / 200, at most 0.645: all in range and all distinct, so only their
  // number can be refused.
  for (int i = 0; i < 130; ++i) many += std::to_string(i) + " " + std::to_string(i / 200.0) + "\n";
  const Refusal cases[] = {
      {"no values", kHeader, "No values loaded from file"},
      {"too many steps", many, "Too many steps"},
      {"negative index", std::string(kHeader) + "-1 0.5\n", "Index out of range"},
      {"1.5", std::string(kHeader) + "1 1.5\n", "Value out of range"},
      {"missing header", "1 0.5\n", "Failed to read file header"},
  };
  for (const Refusal& r : cases) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ErrorOf([&] { QV::ParseQuantizerCalibrationFile(r.text); }), r.error);
  }
}

// ---- the actions ------------------------------------------------------------------------------

using Lines = std::vector<std::string>;

// An editor's Lua layer over one instance, with a skin whose script makes one button per action.
class ActionEditor {
 public:
  // Needs MIRELOCK_DATA_DIR; it writes a skin named Calibration under it, makes that the chosen
  // skin, and writes a script with one button per action, so Press can find each by its label.
  ActionEditor(QvrlMirelockBase& plugin, const std::string& script_name) {
    const char* data = std::getenv("MIRELOCK_DATA_DIR");
    EXPECT_NE(data, nullptr);
    const fs::path skin = fs::path(data) / "Quorvel" / "Mirelock" / "Skins" / "Calibration" /
                          "Contents" / "Resources";
    fs::create_directories(skin);
    platform::WriteSkinName("Calibration");
    std::ofstream(skin / script_name) << R"(
      function getWindowSize() return 200, 100 end
      function createUI()
        add(button("VCSave", "VCSave", 0, 0, 10, 10))
        add(button("VCLoad", "VCLoad", 20, 0, 10, 10))
        add(button("QuantizerLoad", "QuantizerLoad", 40, 0, 10, 10))
        add(button("Transfer", "Transfer", 60, 0, 10, 10))
      end
    )";
    manager_ = std::make_unique<PVmanager>(&plugin);
    gui_ = std::make_unique<QV::PluginLuaGui>(&plugin, nullptr);
    // Setup loads the script from the chosen skin and adds its buttons to the manager.
    gui_->Setup(*manager_);
    // The message is built only when the expectation fails, that is when Errors() is not empty, so
    // front() is always valid there.
    EXPECT_TRUE(gui_->Errors().empty()) << gui_->Errors().front();
  }

  // Presses and releases the button of the action.
  void Press(const std::string& action) {
    for (const auto& element : manager_->Elements()) {
      auto* button = dynamic_cast<QV::Button*>(element.get());
      if (button != nullptr && button->Label() == action) {
        // A release alone is enough to run the action.
        button->MouseUp({1, 1}, 0);
        return;
      }
    }
    ADD_FAILURE() << "no button " << action;
  }

 private:
  std::unique_ptr<PVmanager> manager_;
  std::unique_ptr<QV::PluginLuaGui> gui_;  // goes before the manager, as in the editor
};

struct Table {
  // Raw pointers into the module's own table and flags; writes through them change the module
  // directly.
  CalibrationPoint* points = nullptr;
  uint8_t* valid = nullptr;
};

Table TableOf(QvrlMirelockBase& plugin) {
  Table t;
  // The query fills in the pointer itself, so the size passed is that of a pointer.
  EXPECT_EQ(plugin.QueryProperty(kPropertyCalibrationTable, 0, &t.points, sizeof t.points), 0);
  EXPECT_EQ(plugin.QueryProperty(kPropertyCalibrationValid, 0, &t.valid, sizeof t.valid), 0);
  return t;
}

std::string NameOf(QvrlMirelockBase& plugin) {
  // Zeroed so that the returned text ends at the first byte the module does not write.
  char name[512] = {};
  EXPECT_EQ(plugin.QueryProperty(kPropertyCalibrationName, 0, name, sizeof name), 0);
  return name;
}

std::string ReadAll(const std::string& path) {
  // Binary mode keeps CR bytes, so the compared text is exactly what is on disk.
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteAll(const std::string& path, const std::string& text) {
  // Binary mode writes the CRLF test files byte for byte.
  std::ofstream(path, std::ios::binary) << text;
}

// Counts the notifications of the name property.
void CountCall(void* counter, QvrlAuBase*, uint32_t, uint32_t, uint32_t) {
  ++*static_cast<int*>(counter);
}

// A state chunk holding only a calibration table whose every value is `value`.
std::vector<std::byte> TableChunk(float value) {
  modules::CalibrationTable table;
  for (modules::CalibrationPoint& p : table.points) p.value = value;
  table.valid.fill(1);
  StateRecordList records;
  modules::AddCalibrationTableRecord(records, table);
  // Build gives uint8_t bytes; they are copied into std::byte for the chunk record used by the
  // concurrency test.
  const std::vector<uint8_t> bytes = StateChunk::Build(records);
  std::vector<std::byte> out(bytes.size());
  std::memcpy(out.data(), bytes.data(), bytes.size());
  return out;
}

class CalibrationActions : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh scripted service per test, so queued answers and the asked log start empty.
    auto scripted = std::make_unique<platform::ui::ScriptedDialogService>();
    dialogs_ = scripted.get();
    platform::ui::SetDialogService(std::move(scripted));
  }
  void TearDown() override { platform::ui::SetDialogService(nullptr); }

  // A recognisable table: every value set, the valid flags of a few points.
  static void Fill(QvrlMirelockBase& plugin) {
    const Table t = TableOf(plugin);
    for (size_t i = 0; i < kCalibrationPoints; ++i) {
      // Values rise from -0.3 at index 0, for example 0.2 at index 100; only multiples of 7 are
      // valid.
      t.points[i].value = static_cast<float>(i) / 200.0f - 0.3f;
      t.valid[i] = i % 7 == 0 ? 1 : 0;
    }
    t.points[14].value = 1.2345e-7f;  // eight decimals would not hold it
    // Index 21 is valid and holds the bottom of the allowed range.
    t.points[21].value = -1.0f;
  }

  static std::vector<float> Values(QvrlMirelockBase& plugin) {
    const Table t = TableOf(plugin);
    std::vector<float> values;
    for (size_t i = 0; i < kCalibrationPoints; ++i) values.push_back(t.points[i].value);
    return values;
  }
  static std::vector<uint8_t> Valid(QvrlMirelockBase& plugin) {
    const Table t = TableOf(plugin);
    return {t.valid, t.valid + kCalibrationPoints};
  }
  static std::vector<float> Aux(QvrlMirelockBase& plugin) {
    const Table t = TableOf(plugin);
    std::vector<float> aux;
    for (size_t i = 0; i < kCalibrationPoints; ++i) aux.push_back(t.points[i].aux);
    return aux;
  }

  testsupport::TempFolder files_;
  platform::ui::ScriptedDialogService* dialogs_ = nullptr;
};

TEST_F(CalibrationActions, SaveThenLoadRestoresTheValidPointsExactly) {
  testsupport::ModuleInstance follower("follower");
  ActionEditor editor(follower.Module(), "gui_follower.lua");
  QvrlMirelockBase& plugin = follower.Module();
  Fill(plugin);
  const std::vector<uint8_t> valid = Valid(plugin);
  const std::vector<float> values = Values(plugin);
  const std::string path = files_.File("cal.txt");

  dialogs_->QueueFile(path);
  editor.Press("VCSave");
  const std::string text = ReadAll(path);
  // 37 is the header length: 25 characters, a newline, "version: 1" of 10, and another newline.
  EXPECT_EQ(text.substr(0, 37), kHeader);
  // Index 14 holds 1.2345e-7 with more digits than eight decimals; index 15 is not valid, so it
  // has no line.
  EXPECT_NE(text.find("\n14 0.00000012345\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\n21 -1.00000000\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("\n15 "), std::string::npos) << text;

  // Another table in between, then the file back.
  for (size_t i = 0; i < kCalibrationPoints; ++i) TableOf(plugin).valid[i] = 1;
  dialogs_->QueueFile(path);
  editor.Press("VCLoad");
  EXPECT_EQ(Valid(plugin), valid);
  const std::vector<float> loaded = Values(plugin);
  for (size_t i = 0; i < kCalibrationPoints; ++i) {
    if (valid[i] == 0) continue;
    SCOPED_TRACE(i);
    EXPECT_EQ(std::memcmp(&loaded[i], &values[i], sizeof(float)), 0);
  }
  // The loaded file's path becomes the calibration name.
  EXPECT_EQ(NameOf(plugin), path);
  // Saving the loaded table writes the same file.
  const std::string again = files_.File("again.txt");
  dialogs_->QueueFile(again);
  editor.Press("VCSave");
  EXPECT_EQ(ReadAll(again), text);
  // Three choosers in order and no error box.
  EXPECT_EQ(dialogs_->Asked(), (Lines{kSaveAsked, kOpenAsked, kSaveAsked}));
}

TEST_F(CalibrationActions, ARefusedFileShowsItsErrorAndChangesNothing) {
  testsupport::ModuleInstance follower("follower");
  ActionEditor editor(follower.Module(), "gui_follower.lua");
  QvrlMirelockBase& plugin = follower.Module();
  Fill(plugin);
  const char name[] = "before";
  // sizeof name includes the terminator.
  ASSERT_EQ(plugin.SetPropertyAndNotify(kPropertyCalibrationName, name, sizeof name), 0);
  const std::vector<float> values = Values(plugin);
  const std::vector<uint8_t> valid = Valid(plugin);
  const std::vector<float> aux = Aux(plugin);

  Lines expected;
  // Each refused text goes through the real action: the chooser, an error box with the parser's
  // message, and no change to values, flags, aux or name.
  for (const Refusal& c : TableRefusals()) {
    SCOPED_TRACE(c.name);
    const std::string path = files_.File("bad.txt");
    WriteAll(path, c.text);
    dialogs_->QueueFile(path);
    editor.Press("VCLoad");
    expected.push_back(kOpenAsked);
    expected.push_back("error|Error|" + c.error);
    EXPECT_EQ(Values(plugin), values);
    EXPECT_EQ(Valid(plugin), valid);
    EXPECT_EQ(Aux(plugin), aux);
    EXPECT_EQ(NameOf(plugin), "before");
  }
  // A file that cannot be opened, and a cancelled chooser.
  dialogs_->QueueFile(files_.File("missing.txt"));
  editor.Press("VCLoad");
  editor.Press("VCLoad");
  expected.push_back(kOpenAsked);
  expected.push_back("error|Error|Could not load file");
  expected.push_back(kOpenAsked);
  EXPECT_EQ(dialogs_->Asked(), expected);
  EXPECT_EQ(Values(plugin), values);
  EXPECT_EQ(NameOf(plugin), "before");
}

TEST_F(CalibrationActions, AHeaderOnlyFileClearsTheTableAndWindowsLineEndsLoad) {
  testsupport::ModuleInstance follower("follower");
  ActionEditor editor(follower.Module(), "gui_follower.lua");
  QvrlMirelockBase& plugin = follower.Module();
  Fill(plugin);
  const std::vector<float> aux = Aux(plugin);
  int notified = 0;
  // The listener counts name notifications; each successful load must notify exactly once.
  plugin.AddPropertyListener(kPropertyCalibrationName, &CountCall, &notified);

  const std::string empty = files_.File("empty.txt");
  WriteAll(empty, "Mirelock Calibration Data\r\nversion: 1\r\n");
  dialogs_->QueueFile(empty);
  editor.Press("VCLoad");
  // A header-only file is accepted and clears every value and flag.
  EXPECT_EQ(Values(plugin), std::vector<float>(kCalibrationPoints, 0.0f));
  EXPECT_EQ(Valid(plugin), std::vector<uint8_t>(kCalibrationPoints, 0));
  EXPECT_EQ(Aux(plugin), aux);  // aux is the display's, never loaded
  EXPECT_EQ(NameOf(plugin), empty);
  EXPECT_EQ(notified, 1);

  const std::string crlf = files_.File("crlf.txt");
  WriteAll(crlf, "Mirelock Calibration Data\r\nversion: 1\r\n48 0.25\r\n60 0.5\r\n");
  dialogs_->QueueFile(crlf);
  editor.Press("VCLoad");
  // The CRLF file must load the same table the parser makes from the LF text.
  EXPECT_EQ(Values(plugin),
            QV::ParseCalibrationFile(std::string(kHeader) + "48 0.25\n60 0.5\n", 129).values);
  EXPECT_EQ(TableOf(plugin).valid[48], 1);
  EXPECT_EQ(TableOf(plugin).valid[60], 1);
  EXPECT_EQ(NameOf(plugin), crlf);
  EXPECT_EQ(notified, 2);
  plugin.RemovePropertyListener(kPropertyCalibrationName, &CountCall);
}

TEST_F(CalibrationActions, SaveFailuresAreShown) {
  testsupport::ModuleInstance follower("follower");
  ActionEditor editor(follower.Module(), "gui_follower.lua");
  // The missing folder makes the write fail, and the action must not create it.
  dialogs_->QueueFile(files_.File("no-such-folder/cal.txt"));
  editor.Press("VCSave");
  // nullopt is a cancelled chooser: no error box follows.
  dialogs_->QueueFile(std::nullopt);
  editor.Press("VCSave");
  EXPECT_EQ(dialogs_->Asked(), (Lines{kSaveAsked, "error|Error|Could not save file", kSaveAsked}));
  EXPECT_FALSE(fs::exists(files_.Path() / "no-such-folder"));
}

TEST_F(CalibrationActions, QuantizerLoadSetsTheListAndTheName) {
  testsupport::ModuleInstance quantizer("quantizer");
  ActionEditor editor(quantizer.Module(), "gui_quantizer.lua");
  // The list is read from the concrete quantizer class.
  auto& module = static_cast<QvrlMirelockQuantizer::QvrlMirelock&>(quantizer.Module());
  const std::string path = files_.File("steps.txt");
  // 200 lies past the table but is accepted in the list, which is sorted by value, so -0.25 comes
  // first and note 200 second.
  WriteAll(path, "Mirelock Calibration Data\r\nversion: 1\r\n200 0.5\r\n3 -0.25\r\n");
  dialogs_->QueueFile(path);
  editor.Press("QuantizerLoad");
  ASSERT_EQ(module.Calibration().count, 2u);
  EXPECT_EQ(module.Calibration().value[0], -0.25f);
  EXPECT_EQ(module.Calibration().note[1], 200u);
  EXPECT_EQ(NameOf(module), path);

  // A refused file leaves the list and the name.
  WriteAll(path, kHeader);
  dialogs_->QueueFile(path);
  editor.Press("QuantizerLoad");
  EXPECT_EQ(module.Calibration().count, 2u);
  EXPECT_EQ(NameOf(module), path);
  EXPECT_EQ(dialogs_->Asked().back(), "error|Error|No values loaded from file");
}

TEST_F(CalibrationActions, TransferCopiesACalibratedVoiceControllersTable) {
  testsupport::ModuleInstance follower("follower");
  // A second Voice Controller that is never calibrated; the transfer must take the calibrated
  // one's table instead.
  testsupport::ModuleInstance uncalibrated("voicecontroller");
  testsupport::ModuleInstance voice("voicecontroller");
  ActionEditor editor(follower.Module(), "gui_follower.lua");
  QvrlMirelockBase& target = follower.Module();
  Fill(target);
  const std::vector<float> aux = Aux(target);

  // Nothing calibrated yet: nothing happens and nothing is shown.
  const std::vector<float> before = Values(target);
  editor.Press("Transfer");
  EXPECT_EQ(Values(target), before);
  // No name is set on the target, and no dialog is shown, as the last check confirms.
  EXPECT_EQ(NameOf(target), "");

  // The Voice Controller's Kavlan table, and the name that marks it calibrated.
  const uint8_t one = 1;
  ASSERT_EQ(voice.Module().SetPropertyAndNotify(kPropertyCreateKavlanCalibration, &one, 1), 0);
  // One render block follows the request before the table is read.
  voice.Host().Render({}, 64, 64);
  // 9 bytes: "measured" and its terminator.
  ASSERT_EQ(voice.Module().SetPropertyAndNotify(kPropertyCalibrationName, "measured", 9), 0);
  // Aux set on the source must not reach the target.
  TableOf(voice.Module()).points[5].aux = 77.0f;

  editor.Press("Transfer");
  EXPECT_EQ(Values(target), Values(voice.Module()));
  EXPECT_EQ(Valid(target), Valid(voice.Module()));
  // The flags follow the source table: 48 valid, 47 not.
  EXPECT_EQ(TableOf(target).valid[48], 1);
  EXPECT_EQ(TableOf(target).valid[47], 0);
  EXPECT_EQ(Aux(target), aux);
  EXPECT_EQ(NameOf(target), QV::kTransferredCalibrationName);
  EXPECT_EQ(NameOf(voice.Module()), "measured");
  EXPECT_TRUE(dialogs_->Asked().empty());
}

// A Voice Controller's calibration display drawn by the render thread while the audio thread
// renders (building the default tables and auto-calibrating in its own copy, which it hands
// back) and this thread loads files and restores states. No GL context is made, so the thread
// sanitizer follows every access; after it all the display draws the last table loaded.
TEST_F(CalibrationActions, LoadsAndRestoresWhileTheDisplayDrawsAndBlocksRender) {
  testsupport::ModuleInstance vc("voicecontroller", 48000, 64);
  QvrlMirelockBase& module = vc.Module();
  modules::CalibrationTableHandover* calibration = nullptr;
  // The handover object is what the display reads; the module hands out its address.
  ASSERT_EQ(
      module.GetProperty(kPropertyCalibrationHandover, 0, 0, &calibration, sizeof calibration), 0);
  ASSERT_NE(calibration, nullptr);
  const std::string file = files_.File("cal.txt");
  WriteAll(file, "Mirelock Calibration Data\nversion: 1\n48 -0.25\n60 0.5\n");
  std::vector<std::byte> state = TableChunk(0.125f);

  // Shared counters let the fake bridge report swaps made on the render thread.
  auto counters = std::make_shared<guitest::FakeBridge::Counters>();
  counters->height = 200;
  QV::Manager manager(&module);
  manager.SetBridge(std::make_unique<guitest::FakeBridge>(counters));
  manager.SetWindowSize(400, 200);
  manager.ComputeViewGeometry();
  QV::CalibrationDisplay& display =
      manager.Create<QV::CalibrationDisplay>(calibration, 10.0f, 10.0f, 380.0f, 180.0f);
  manager.Root().Add(display);
  manager.CreateRenderTask();
  // Waiting for the first swap makes sure the render task is drawing before any thread starts
  // writing.
  ASSERT_TRUE(guitest::WaitFor([&] { return counters->swaps.load() >= 1; }));

  std::atomic<bool> stop{false};
  std::atomic<int> blocks{0};
  std::thread audio([&] {
    // A note-on (0x90) for note 60 at velocity 100 at offset 0, sent with every block.
    const auto notes = testsupport::MidiAt({0}, 0x90, 60, 100);
    while (!stop.load()) {
      vc.Host().Render({}, 64, 64, notes);
      blocks.fetch_add(1);
    }
  });
  const uint8_t one = 1;
  // An auto-calibration writes its table block by block from now on.
  module.SetProperty(kPropertyCalibrateVoltsPerOctave, 0, 0, &one, 1);
  const uint64_t start = manager.FramesDrawn();
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  // At least 30 steps, then more until 20 frames have been drawn since the start or 60 seconds
  // pass, so the display draws while the changes run.
  for (int i = 0; i < 30 || (manager.FramesDrawn() < start + 20 &&
                             std::chrono::steady_clock::now() < deadline);
       ++i) {
    // The four changes rotate: a file load, a state restore whose values are all 0.125, a Kavlan
    // table and a Pellow table.
    switch (i % 4) {
      case 0:
        dialogs_->QueueFile(file);
        QV::LoadCalibrationAction(module);
        break;
      case 1: {
        hostapi::ChunkRecord record;
        record.size = static_cast<uint32_t>(state.size());
        record.data = state.data();
        // Restores the state holding the 0.125 table built before the threads started.
        module.SetChunk(kStateChunkID, &record);
        break;
      }
      case 2:
        module.SetProperty(kPropertyCreateKavlanCalibration, 0, 0, &one, 1);
        break;
      default:
        module.SetProperty(kPropertyCreatePellowCalibration, 0, 0, &one, 1);
        break;
    }
    // A block between two changes, so that the actions never fill the module's queue.
    const int seen = blocks.load();
    if (!guitest::WaitFor([&] { return blocks.load() > seen; })) {
      ADD_FAILURE() << "no block rendered";
      break;
    }
  }
  stop.store(true);
  audio.join();

  // With the audio thread stopped, the last load stays and the next frames draw it.
  dialogs_->QueueFile(file);
  QV::LoadCalibrationAction(module);
  const uint64_t loaded = manager.FramesDrawn();
  // Two more frames after the load means at least one draw began after it.
  ASSERT_TRUE(guitest::WaitFor([&] { return manager.FramesDrawn() >= loaded + 2; }));
  manager.StopRenderTask();
  const modules::CalibrationTable& drawn = display.Drawn();
  EXPECT_EQ(drawn.points[48].value, -0.25f);
  // 54 lies midway between the file's points 48 and 60, so (-0.25 + 0.5) / 2 = 0.125.
  EXPECT_EQ(drawn.points[54].value, 0.125f);  // interpolated
  EXPECT_EQ(drawn.points[60].value, 0.5f);
  // Aux is not in the file, yet it reads 60 at note 60.
  EXPECT_EQ(drawn.points[60].aux, 60.0f);
}

}  // namespace
