// The bundle as LV2 users meet it: installed into a prefix, listed by lv2ls, described by lv2info
// as mirelock-host params describes the modules, and rendered by lv2apply sample for sample like
// mirelock-host render.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "host/core/plugin_library.h"
#include "host/wav_file.h"
#include "support/host_cli.h"
#include "support/run_process.h"
#include "support/temp_folder.h"

namespace {

using testsupport::Lines;

namespace fs = std::filesystem;

// The bundle installed by the build's install rule into a fresh prefix, once for the suite.
class InstalledBundle {
 public:
  // Installs into a fresh temporary prefix. When MIRELOCK_LV2_INSTALL_DIR is relative, lv2Path_ is
  // that path under the prefix (for example "lib/lv2" gives prefix/lib/lv2) and cmake --install
  // writes there. When it is absolute, cmake --install would write outside the prefix, so the
  // built bundle is copied into prefix/lv2/mirelock.lv2 instead.
  InstalledBundle() {
    const fs::path configured = MIRELOCK_LV2_INSTALL_DIR;
    lv2Path_ = configured.is_absolute() ? prefix_.Path() / "lv2" : prefix_.Path() / configured;
    if (configured.is_absolute()) {
      // A build set up to install into a user's folder: copy rather than install there.
      fs::create_directories(lv2Path_);
      // fs::copy throws on failure, so in this branch result_ keeps its default exit code 0 and
      // InstallResult() reports success.
      fs::copy(MIRELOCK_LV2_BUNDLE, lv2Path_ / "mirelock.lv2", fs::copy_options::recursive);
    } else {
      result_ = testsupport::RunProcess(
          {MIRELOCK_CMAKE, "--install", MIRELOCK_BINARY_DIR, "--prefix", prefix_.Path().string()});
    }
  }
  // Every test asserts this exit code first, so a failed install stops each test before it runs a
  // lilv tool.
  const testsupport::ProcessResult& InstallResult() const { return result_; }
  const fs::path& Lv2Path() const { return lv2Path_; }

  // A lilv tool with LV2_PATH at the prefix only.
  testsupport::ProcessResult Run(std::vector<std::string> args) const {
    // Inserted before "env" is added, so the command becomes: env LV2_PATH=<path> <tool> <args>.
    args.insert(args.begin(), "LV2_PATH=" + lv2Path_.string());
    args.insert(args.begin(), "env");
    return testsupport::RunProcess(args);
  }

 private:
  testsupport::TempFolder prefix_;
  fs::path lv2Path_;
  // Defaults to a zero exit code with empty output, which is what the copy branch leaves.
  testsupport::ProcessResult result_{0, "", ""};
};

// A function-local static, so the install runs once, on the first test that calls it. Every test
// then shares it, and the prefix lives until the process exits.
const InstalledBundle& Bundle() {
  static const InstalledBundle bundle;
  return bundle;
}

// The modules as the plug-in file describes them.
const host::HostCollection& Modules() {
  // Both are statics. The collection is built after the library, so it is destroyed before the
  // library and never outlives the loaded plug-in file.
  static host::PluginLibrary library(MIRELOCK_PLUGIN_PATH);
  static host::HostCollection collection = [] {
    host::HostCollection c;
    // The library's entry point fills the collection with the plug-in's effects. The lilv tools'
    // output is compared against these effects.
    library.Entry()(&c);
    return c;
  }();
  return collection;
}

// Takes the part after the last dot, e.g. "com.quorvel.mirelock.lfo" gives "lfo". With no dot,
// rfind returns npos, npos + 1 wraps to 0, and the whole string is returned.
std::string ModuleIDOf(const std::string& effectID) {
  return effectID.substr(effectID.rfind('.') + 1);
}

TEST(Lv2BundleTest, Lv2lsListsTwentyPluginsFromTheInstalledBundle) {
  ASSERT_EQ(Bundle().InstallResult().exitCode, 0) << Bundle().InstallResult().err;
  const testsupport::ProcessResult listed = Bundle().Run({"lv2ls"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  EXPECT_EQ(listed.err, "");
  std::set<std::string> expected;
  // The expected URIs come from the plug-in's own effect list, with "urn:" in front.
  for (const host::HostEffect& effect : Modules().Effects()) expected.insert("urn:" + effect.id);
  const std::vector<std::string> lines = Lines(listed.out);
  // The count is checked separately because the set comparison below would hide a plug-in that is
  // listed twice.
  EXPECT_EQ(lines.size(), 20u);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
}

// The per-user install the README gives, right after the build scripts/run.sh makes: into a
// HOME of the test's own, where lv2ls finds all twenty.
TEST(Lv2BundleTest, TheReadmesUserInstallAfterTheRunScriptsBuildListsTwentyPlugins) {
  // The README must still contain this exact command; the test then runs the same install.
  const std::string install = "cmake --install build/release --component lv2-user";
  EXPECT_NE(hostcli::ReadFile(MIRELOCK_SOURCE_DIR "/README.md").find(install), std::string::npos)
      << "the README no longer gives: " << install;
  // The bundle is not a dependency of what the host needs: run.sh must ask for it by name.
  std::string targets;
  // Keeps the last line that runs cmake --build. If there is none, targets stays empty and the
  // check below fails.
  for (const std::string& line : Lines(hostcli::ReadFile(MIRELOCK_SOURCE_DIR "/scripts/run.sh"))) {
    if (line.find("cmake --build") != std::string::npos) targets = line;
  }
  EXPECT_NE(targets.find("mirelock_lv2_bundle"), std::string::npos) << targets;

  testsupport::TempFolder home;
  // HOME points at a temporary folder, so the lv2-user component installs under <temp>/.lv2 and
  // not into the real home.
  const testsupport::ProcessResult installed =
      testsupport::RunProcess({"env", "HOME=" + home.Path().string(), MIRELOCK_CMAKE, "--install",
                               MIRELOCK_BINARY_DIR, "--component", "lv2-user"});
  ASSERT_EQ(installed.exitCode, 0) << installed.out << installed.err;
  const fs::path bundle = home.Path() / ".lv2" / "mirelock.lv2";
  // Both shared objects must be in the bundle: the module library and the LV2 wrapper.
  ASSERT_TRUE(fs::exists(bundle / "mirelock.so")) << installed.out;
  ASSERT_TRUE(fs::exists(bundle / "mirelock_lv2.so")) << installed.out;
  // The lilv tools look in ~/.lv2 by default; LV2_PATH keeps the system's bundles out.
  const testsupport::ProcessResult listed =
      testsupport::RunProcess({"env", "HOME=" + home.Path().string(),
                               "LV2_PATH=" + (home.Path() / ".lv2").string(), "lv2ls"});
  ASSERT_EQ(listed.exitCode, 0) << listed.err;
  std::set<std::string> expected;
  for (const host::HostEffect& effect : Modules().Effects()) expected.insert("urn:" + effect.id);
  const std::vector<std::string> lines = Lines(listed.out);
  EXPECT_EQ(std::set<std::string>(lines.begin(), lines.end()), expected);
  EXPECT_EQ(lines.size(), 20u);
}

// The generated files pass LV2's own validator, against the LV2 schemas Debian installs.
TEST(Lv2BundleTest, Lv2ValidateAcceptsTheGeneratedFiles) {
  ASSERT_EQ(Bundle().InstallResult().exitCode, 0) << Bundle().InstallResult().err;
  // lv2_validate takes the Turtle files as arguments, so every .ttl in the installed bundle is
  // appended.
  std::vector<std::string> args = {"lv2_validate"};
  for (const fs::directory_entry& entry :
       fs::directory_iterator(Bundle().Lv2Path() / "mirelock.lv2")) {
    if (entry.path().extension() == ".ttl") args.push_back(entry.path().string());
  }
  // 42 is the program name plus 41 files: one manifest, twenty module descriptions and twenty
  // preset files.
  ASSERT_EQ(args.size(), 42u);  // the manifest, twenty modules and their presets
  const testsupport::ProcessResult validated = testsupport::RunProcess(args);
  EXPECT_EQ(validated.exitCode, 0) << validated.out << validated.err;
  // The exit code alone is not trusted; any "error:" in either stream also fails.
  EXPECT_EQ((validated.out + validated.err).find("error:"), std::string::npos)
      << validated.out << validated.err;
}

// ---- lv2info against mirelock-host params ----

struct Parameter {
  // The display name, exactly as mirelock-host params prints it; control ports are matched against
  // it.
  std::string name;
  double min = 0;
  double max = 0;
  double def = 0;
  // The quoted option labels in order; empty when the line has no options clause.
  std::vector<std::string> options;
};

// "   3  Speed Multiplier L: 0 .. 3, default 1 "1"; options "0.1", "1", "10", "100""
std::vector<Parameter> ParseParams(const std::string& text) {
  // Captures name, minimum, maximum, default and the options list. Any text between the maximum
  // and the comma, and the quoted default display, are skipped. The example above gives name
  // "Speed Multiplier L", min 0, max 3, default 1 and four options. Lines that do not match are
  // ignored, and a non-numeric number makes stod throw.
  static const std::regex line(
      R"(^\s+\d+  (.+): (\S+) \.\. (\S+)(?: [^,]+)?, default (\S+) "[^"]*"(?:; options (.*))?$)");
  static const std::regex quoted(R"xx("([^"]*)")xx");
  std::vector<Parameter> parameters;
  for (const std::string& l : Lines(text)) {
    std::smatch m;
    if (!std::regex_match(l, m, line)) continue;
    Parameter p;
    p.name = m[1];
    p.min = std::stod(m[2]);
    p.max = std::stod(m[3]);
    p.def = std::stod(m[4]);
    // When the options group did not take part in the match, this is empty and no options are
    // collected.
    const std::string options = m[5];
    for (auto it = std::sregex_iterator(options.begin(), options.end(), quoted);
         it != std::sregex_iterator(); ++it) {
      p.options.push_back((*it)[1]);
    }
    parameters.push_back(p);
  }
  return parameters;
}

struct Lv2Port {
  // Each field keeps every value in order: the value on the field's own line, then one per
  // continuation line.
  std::map<std::string, std::vector<std::string>> fields;  // "Type", "Name", "Properties", ...
  // Scale points keyed by their numeric value; a repeated value keeps the last label.
  std::map<double, std::string> scalePoints;
  bool Has(const std::string& field, const std::string& value) const {
    const auto it = fields.find(field);
    if (it == fields.end()) return false;
    for (const std::string& v : it->second) {
      if (v == value) return true;
    }
    return false;
  }
  // Returns "" when the field is missing or has no values. A numeric field read this way then
  // makes stod throw.
  std::string First(const std::string& field) const {
    const auto it = fields.find(field);
    return it == fields.end() || it->second.empty() ? "" : it->second.front();
  }
};

// Reads lv2info output line by line. A "\tPort N:" line opens a port, and everything before the
// first port is skipped. Two-tab "Name: value" lines set the current field, two tabs then spaces
// continue it, and three-tab "v = "label"" lines add scale points.
std::vector<Lv2Port> ParseLv2info(const std::string& text) {
  static const std::regex portLine(R"(^\tPort \d+:$)");
  static const std::regex field(R"(^\t\t([A-Za-z][A-Za-z ]*):\s*(.*)$)");
  static const std::regex more(R"(^\t\t +(\S.*)$)");
  static const std::regex point(R"xx(^\t\t\t(\S+) = "(.*)"$)xx");
  std::vector<Lv2Port> ports;
  std::string last;
  for (const std::string& l : Lines(text)) {
    std::smatch m;
    if (std::regex_match(l, portLine)) {
      ports.emplace_back();
      // Cleared at each new port, so continuation lines never attach to the previous port's field.
      last.clear();
    } else if (ports.empty()) {
      continue;
    } else if (std::regex_match(l, m, point)) {
      ports.back().scalePoints[std::stod(m[1])] = m[2];
    } else if (std::regex_match(l, m, field)) {
      last = m[1];
      // A field with nothing after the colon records the field name but adds no value; its values
      // come from the following lines.
      if (!m[2].str().empty()) ports.back().fields[last].push_back(m[2]);
    } else if (std::regex_match(l, m, more) && !last.empty()) {
      ports.back().fields[last].push_back(m[1]);
    }
  }
  return ports;
}

bool Near(double a, double b) {
  // Absolute 1e-6 plus 1e-5 relative to b. For b = 100 the tolerance is 0.001001; near zero it is
  // 1e-6.
  return std::fabs(a - b) <= 1e-6 + 1e-5 * std::fabs(b);
}

// lv2info prints full URIs, so types, properties and designations are compared as this prefix plus
// the local name.
constexpr const char* kLv2 = "http://lv2plug.in/ns/lv2core#";

TEST(Lv2BundleTest, Lv2infoShowsEachModulesPortsAsMirelockHostParamsDoes) {
  ASSERT_EQ(Bundle().InstallResult().exitCode, 0) << Bundle().InstallResult().err;
  for (const host::HostEffect& effect : Modules().Effects()) {
    const std::string module = ModuleIDOf(effect.id);
    SCOPED_TRACE(module);
    // The reference: the module's parameters as the host's command line lists them.
    const testsupport::ProcessResult params = hostcli::Host({"params", module});
    ASSERT_EQ(params.exitCode, 0) << params.err;
    const testsupport::ProcessResult info = Bundle().Run({"lv2info", "urn:" + effect.id});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    const std::vector<Parameter> parameters = ParseParams(params.out);
    const std::vector<Lv2Port> ports = ParseLv2info(info.out);
    ASSERT_FALSE(parameters.empty());

    // The audio ports follow the module's layout.
    const host::ChannelLayout layout = host::LayoutOf(effect.descriptor->components.front());
    int32_t audioIn = 0;
    int32_t sideChains = 0;
    int32_t audioOut = 0;
    int32_t optionalOut = 0;
    int32_t atoms = 0;
    int32_t freeWheeling = 0;
    std::vector<const Lv2Port*> controls;
    // Audio inputs split into side chains and main inputs. Each audio output counts, and optional
    // ones count as aux. Atom and freewheel ports must be connection-optional. The freewheel test
    // comes before the control-port test so that port is not taken for a parameter.
    for (const Lv2Port& port : ports) {
      const bool input = port.Has("Type", std::string(kLv2) + "InputPort");
      const bool optional = port.Has("Properties", std::string(kLv2) + "connectionOptional");
      if (port.Has("Type", std::string(kLv2) + "AudioPort")) {
        if (input && port.Has("Properties", std::string(kLv2) + "isSideChain")) {
          ++sideChains;
        } else if (input) {
          ++audioIn;
        } else {
          ++audioOut;
          optionalOut += optional ? 1 : 0;
        }
      } else if (port.Has("Type", "http://lv2plug.in/ns/ext/atom#AtomPort")) {
        ++atoms;
        EXPECT_TRUE(optional);
      } else if (port.Has("Designation", std::string(kLv2) + "freeWheeling")) {
        ++freeWheeling;
        EXPECT_TRUE(optional);
      } else if (port.Has("Type", std::string(kLv2) + "ControlPort")) {
        controls.push_back(&port);
      }
    }
    EXPECT_EQ(freeWheeling, 1);  // the host's switch, not a parameter
    EXPECT_EQ(audioIn, layout.mainInputs);
    EXPECT_EQ(sideChains, layout.sideChains);
    EXPECT_EQ(audioOut, layout.Outputs());
    EXPECT_EQ(optionalOut, layout.auxOutputs);
    EXPECT_EQ(atoms, 2);  // MIDI in, transport in

    // One control port per host parameter, in host order; "Master Bypass" as the inverted
    // enable switch.
    ASSERT_EQ(controls.size(), parameters.size());
    for (size_t i = 0; i < parameters.size(); ++i) {
      const Parameter& p = parameters[i];
      const Lv2Port& port = *controls[i];
      SCOPED_TRACE(p.name);
      const double min = std::stod(port.First("Minimum"));
      const double max = std::stod(port.First("Maximum"));
      const double def = std::stod(port.First("Default"));
      // The bypass becomes the inverted enable switch. A host default of 1 (bypassed) must give a
      // port default of 0, and 0 gives 1. Range and scale points are not compared for it.
      if (p.name == "Master Bypass") {
        EXPECT_EQ(port.First("Name"), "Enabled");
        EXPECT_EQ(port.First("Designation"), std::string(kLv2) + "enabled");
        EXPECT_TRUE(port.Has("Properties", std::string(kLv2) + "toggled"));
        EXPECT_EQ(def, p.def != 0 ? 0.0 : 1.0);
        continue;
      }
      EXPECT_EQ(port.First("Name"), p.name);
      EXPECT_TRUE(Near(min, p.min)) << min << " vs " << p.min;
      EXPECT_TRUE(Near(max, p.max)) << max << " vs " << p.max;
      EXPECT_TRUE(Near(def, p.def)) << def << " vs " << p.def;
      std::map<double, std::string> expected;
      // Option k is expected at value min + k, stopping at max. For min 0, max 3 and options
      // "0.1", "1", "10", "100" this gives {0:"0.1", 1:"1", 2:"10", 3:"100"}. Options past max are
      // dropped.
      for (size_t k = 0; k < p.options.size() && p.min + static_cast<double>(k) <= p.max; ++k) {
        expected[p.min + static_cast<double>(k)] = p.options[k];
      }
      // For a parameter without options the expected map is empty, so the port must have no scale
      // points.
      EXPECT_EQ(port.scalePoints, expected);
      if (!p.options.empty()) {
        EXPECT_TRUE(port.Has("Properties", std::string(kLv2) + "integer"));
        EXPECT_TRUE(port.Has("Properties", std::string(kLv2) + "enumeration"));
      }
    }
  }
}

// The installed bundle offers each module's factory presets by name, "Defaults" everywhere.
TEST(Lv2BundleTest, Lv2infoListsEachModulesFactoryPresets) {
  ASSERT_EQ(Bundle().InstallResult().exitCode, 0) << Bundle().InstallResult().err;
  // Modules that offer presets besides "Defaults".
  const std::map<std::string, std::set<std::string>> more = {{"lfo", {"DIN sync (24)"}},
                                                             {"sync", {"FSK Tape Sync"}}};
  for (const host::HostEffect& effect : Modules().Effects()) {
    const std::string module = ModuleIDOf(effect.id);
    SCOPED_TRACE(module);
    const testsupport::ProcessResult info = Bundle().Run({"lv2info", "urn:" + effect.id});
    ASSERT_EQ(info.exitCode, 0) << info.err;
    // "\tPresets: " then one indented label a line, up to the first empty line.
    std::set<std::string> labels;
    bool inPresets = false;
    for (const std::string& line : Lines(info.out)) {
      // A match at position 0 means the line starts with "\tPresets:". A label on that same line
      // is not collected, and a module with no Presets section gives an empty set, which fails.
      if (line.find("\tPresets:") == 0) {
        inPresets = true;
      } else if (inPresets && line.find_first_not_of(" \t") == std::string::npos) {
        break;
      } else if (inPresets) {
        // Leading spaces and tabs are stripped, so the labels compare as plain names.
        labels.insert(line.substr(line.find_first_not_of(" \t")));
      }
    }
    std::set<std::string> want = {"Defaults"};
    if (more.count(module) != 0) want.insert(more.at(module).begin(), more.at(module).end());
    EXPECT_EQ(labels, want) << info.out;
  }
}

// ---- lv2apply against mirelock-host render ----

struct RenderCase {
  // Used both in the URN after "urn:com.quorvel.mirelock." and as the host's module argument.
  const char* module;
  int32_t channels;
  std::vector<std::pair<const char*, const char*>> controls;  // LV2 symbol, value
  // "Name=Value" in the host's terms, with option labels where the LV2 side gives an index:
  // speed_multiplier_l 2 is the third option, "10".
  std::vector<const char*> sets;                              // the same for mirelock-host
};

// Writes interleaved 48 kHz float samples. Channel c is a sine of amplitude 0.7 advancing
// 0.004·(c+1) radians per frame, so channel 0 repeats about every 1571 frames and each channel
// differs.
void WriteInput(const std::string& path, int32_t channels, int64_t frames) {
  host::WavWriter writer(path, channels, 48000);
  std::vector<float> samples(static_cast<size_t>(frames * channels));
  for (int64_t i = 0; i < frames; ++i) {
    for (int32_t c = 0; c < channels; ++c) {
      samples[static_cast<size_t>(i * channels + c)] =
          0.7f * std::sin(0.004f * static_cast<float>(i) * static_cast<float>(c + 1));
    }
  }
  writer.Write(samples.data(), frames);
  writer.Close();
}

TEST(Lv2BundleTest, Lv2applyRendersLikeMirelockHostRender) {
  ASSERT_EQ(Bundle().InstallResult().exitCode, 0) << Bundle().InstallResult().err;
  const std::vector<RenderCase> cases = {
      {"lfo",
       2,
       {{"sine_l", "1"},
        {"speed_l", "12"},
        {"speed_multiplier_l", "2"},
        {"saw_r", "0.5"},
        {"asymmetry_r", "-30"},
        {"input_mode_r", "1"}},
       {"Sine L=1", "Speed L=12", "Speed Multiplier L=10", "Saw R=0.5", "Asymmetry R=-30",
        "Input Mode R=Multiply"}},
      {"dc",
       2,
       {{"output_positive_l", "0.75"},
        {"multiplier_l", "-1.5"},
        {"input_add_r", "1"},
        {"output_symmetric_r", "-0.25"},
        {"smoothing_r", "20"}},
       {"Output Positive L=0.75", "Multiplier L=-1.5", "Input Add R=1", "Output Symmetric R=-0.25",
        "Smoothing R=20"}},
      {"Function",
       2,
       {{"enable_l", "1"},
        {"function_l", "2"},
        {"input_scale_l", "1.5"},
        {"enable_r", "1"},
        {"function_r", "3"},
        {"output_offset_r", "-0.5"}},
       {"Enable L=1", "Function L=Exponential", "Input Scale L=1.5", "Enable R=1",
        "Function R=Absolute", "Output Offset R=-0.5"}},
      {"trigger",
       1,
       {{"cv_trigger_enable", "1"},
        {"cv_trigger_threshold", "0.2"},
        {"output_mode", "2"},
        {"env_1_time_a2", "0.01"},
        {"env_1_time_r1", "0.02"}},
       {"CV Trigger Enable=1", "CV Trigger Threshold=0.2", "Output Mode=Envelope",
        "Env 1 Time A2=0.01", "Env 1 Time R1=0.02"}},
      // Bypassed through the host's enable switch: outputs copy the inputs.
      {"lfo", 2, {{"enabled", "0"}, {"sine_l", "1"}}, {"Master Bypass=1", "Sine L=1"}},
  };
  // Files are named by module, so the second lfo case overwrites the first one's files. Each case
  // is fully compared before the next one starts.
  const testsupport::TempFolder folder;
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.module);
    const std::string in = folder.File(std::string(c.module) + "-in.wav");
    const std::string lv2Out = folder.File(std::string(c.module) + "-lv2.wav");
    const std::string hostOut = folder.File(std::string(c.module) + "-host.wav");
    // 12000 frames is 0.25 s at 48 kHz, matching the host's --seconds 0.25.
    WriteInput(in, c.channels, 12000);

    // lv2apply runs the plug-in one frame at a time; the reference host renders blocks of one.
    std::vector<std::string> apply = {"lv2apply", "-i", in, "-o", lv2Out};
    for (const auto& [symbol, value] : c.controls) {
      // Each control becomes "-c symbol value" before the plug-in URI, which lv2apply takes last.
      apply.insert(apply.end(), {"-c", symbol, value});
    }
    apply.push_back("urn:com.quorvel.mirelock." + std::string(c.module));
    const testsupport::ProcessResult applied = Bundle().Run(apply);
    ASSERT_EQ(applied.exitCode, 0) << applied.err;

    // With --no-transport and blocks of one frame, the host runs under the same conditions as
    // lv2apply, so the outputs can match exactly.
    std::vector<std::string> render = {"render",         c.module,  "--seconds", "0.25",
                                       "--out",          hostOut,   "--in",      in,
                                       "--no-transport", "--block", "1"};
    for (const char* set : c.sets) render.insert(render.end(), {"--set", set});
    const testsupport::ProcessResult rendered = hostcli::Host(render);
    ASSERT_EQ(rendered.exitCode, 0) << rendered.err;

    host::WavReader lv2(lv2Out);
    host::WavReader reference(hostOut);
    ASSERT_EQ(lv2.Channels(), reference.Channels());
    const std::vector<std::vector<float>> got = lv2.ReadAll();
    const std::vector<std::vector<float>> want = reference.ReadAll();
    ASSERT_EQ(got.size(), want.size());
    bool moves = false;
    for (size_t ch = 0; ch < want.size(); ++ch) {
      ASSERT_EQ(got[ch].size(), want[ch].size());
      for (size_t i = 0; i < want[ch].size(); ++i) {
        // Exact float equality: the two renders must agree sample for sample, not just
        // approximately.
        ASSERT_EQ(got[ch][i], want[ch][i]) << "channel " << ch << ", frame " << i;
        // Records whether any output sample differs from its channel's first sample.
        moves = moves || want[ch][i] != want[ch][0];
      }
    }
    // Rejects a match that would hold trivially because both outputs are constant, such as
    // silence.
    EXPECT_TRUE(moves);
  }
}

}  // namespace
