// The LV2 bundle in a real DAW: Ardour's headless tools build one session with every module on a
// bus of its own (controls set through Ardour, parameters set through the LFO's OSC server
// inside Ardour, a Voice Controller calibration from a preset), save it, reload it in a new
// process and save it again, then export it. The instances' own state comes back out of the files
// Ardour wrote; the export carries an LFO's sine and the clocks of Sync, the LFO's DIN sync, the
// Step LFO and a controller's MIDI clock, which are measured, as they are while Ardour loops.
//
// Without Ardour (Debian's ardour package: ardour7-lua, ardour7-export) the test is skipped,
// except in CI, where it fails.
#include <gtest/gtest.h>

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/state/state.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/au_base.h"
#include "framework/osc/background_process.h"
#include "framework/osc/osc_test_support.h"
#include "host/wav_file.h"
#include "modules/expander/word_decoder.h"
#include "modules/module_list.h"
#include "modules/shared/calibration_table.h"
#include "support/crash_backtrace.h"
#include "support/lilv_host.h"
#include "support/module_host.h"
#include "support/osc_dump.h"
#include "support/pulses.h"
#include "support/run_process.h"
#include "support/skip.h"
#include "support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;

constexpr int kRate = 48000;
constexpr int kSeconds = 8;  // the exported range
// It starts off the beat at 1.37 s, where Ardour's pre-roll starts off its tick grid; the tempo
// jumps from 80 to 160 BPM at quarter 4, goes to 120 at quarter 8 and to 133.3 at quarter 12
// (all on whole samples), and the meter to 6/8 at quarter 16, the bar line Ardour puts it on.
constexpr int64_t kRangeStart = 65760;
struct TempoChange {
  int64_t sample;
  double bpm;
};
constexpr TempoChange kTempos[] = {{0, 80}, {144000, 160}, {216000, 120}, {312000, 133.3}};
constexpr int64_t kSixEightFrom = 398422;
// A loop of 2.35 s from a sample off the tick grid (2,387.36 ticks at 80 BPM) over the bar line
// where the tempo goes to 160 (Sync and the MIDI clock start at a bar line), played until the
// transport has wrapped twice while a tap after each clock's plug-in writes what it is given. It
// wraps 213 samples after a pulse of every clock rose, to 237 samples before the next pulse of
// each is due: the pulse before the wrap is still up when that one falls due.
constexpr int64_t kLoopStart = 44763;
constexpr int64_t kLoopLength = 112950;
constexpr int kLoopWraps = 2;
constexpr const char* kTapped[] = {"lfo", "sync", "steplfo", "kavlancontroller"};
constexpr int64_t kSuperclocksPerSample = 282240000 / kRate;
constexpr const char* kStateKey = "urn:com.quorvel.mirelock:state";
constexpr const char* kPresetLabel = "Mirelock e2e calibration";
constexpr char kCalibrationName[] = "/calibrations/vco 1.txt";
// A session is made, loaded and exported once by Ardour each; on a loaded two-core machine these
// take seconds, never minutes.
constexpr seconds kArdourPatience{300};
// An export of the two seconds takes seconds; one that has not ended by then has hung.
constexpr seconds kExportPatience{90};
// Attempts at each of Ardour's steps while Ardour alone crashes or hangs (crash_backtrace.h).
constexpr int kExportAttempts = 5;
constexpr int kCreateAttempts = 3;
constexpr float kLfoHertz = 2.5f;  // set through OSC only: Ardour's own control stays at 5
constexpr int kSyncPPQN = 4;       // 16ths
constexpr float kSyncHigh = 0.8f;  // through OSC
// The LFO's "DIN sync (24)" preset: 24 pulses a quarter.
constexpr const char* kDinSyncPreset = "DIN sync (24)";
// The Step LFO's left side as a square clock: a triplet 1/32 over two steps, 12 a quarter.
constexpr int kStepClockPerQuarter = 12;
// The controller whose MIDI clock (24 a quarter, as bytes on its first gate) is heard.
constexpr const char* kMidiClockController = "kavlancontroller";
// The master bus: the LFO's sine, the Sync clock, the LFO's DIN sync clock, the Step LFO's clock
// and the controller's two outputs.
constexpr int kMasterChannels = 6;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void WriteFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

std::string LuaString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

// Stands in for an instance of ours towards lilv's state functions: saves the bytes it holds and
// keeps the bytes a state restores, so that the test writes and reads LV2 state files through lilv
// as hosts do, without running a module.
class StateCarrier {
 public:
  explicit StateCarrier(lilvhost::UridMap& urids)
      : key_(urids.Map(kStateKey)), chunk_(urids.Map(LV2_ATOM__Chunk)) {
    descriptor_.URI = "urn:mirelock-e2e:carrier";
    descriptor_.extension_data = &Extension;
    instance_.lv2_descriptor = &descriptor_;
    instance_.lv2_handle = this;
  }
  LilvInstance* Instance() { return &instance_; }

  std::vector<std::byte> bytes;
  bool restored = false;

 private:
  static LV2_State_Status Save(LV2_Handle handle, LV2_State_Store_Function store,
                               LV2_State_Handle state, uint32_t, const LV2_Feature* const*) {
    auto* self = static_cast<StateCarrier*>(handle);
    return store(state, self->key_, self->bytes.data(), self->bytes.size(), self->chunk_,
                 LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE);
  }
  static LV2_State_Status Restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve,
                                  LV2_State_Handle state, uint32_t, const LV2_Feature* const*) {
    auto* self = static_cast<StateCarrier*>(handle);
    size_t size = 0;
    uint32_t type = 0;
    uint32_t flags = 0;
    const void* value = retrieve(state, self->key_, &size, &type, &flags);
    if (value == nullptr || type != self->chunk_) return LV2_STATE_ERR_NO_PROPERTY;
    const auto* data = static_cast<const std::byte*>(value);
    self->bytes.assign(data, data + size);
    self->restored = true;
    return LV2_STATE_SUCCESS;
  }
  static const void* Extension(const char* uri) {
    static const LV2_State_Interface kInterface = {Save, Restore};
    return std::strcmp(uri, LV2_STATE__interface) == 0 ? &kInterface : nullptr;
  }

  LV2_URID key_;
  LV2_URID chunk_;
  LV2_Descriptor descriptor_{};
  LilvInstance instance_{};
};

// Writes `bytes` as the state of a user preset of the plug-in `uri`, a bundle of its own.
void WritePreset(lilvhost::World& world, const std::string& uri, std::vector<std::byte> bytes,
                 const fs::path& bundle) {
  lilvhost::UridMap& urids = world.Urids();
  StateCarrier carrier(urids);
  carrier.bytes = std::move(bytes);
  const auto noPortValues = [](const char*, void*, uint32_t*, uint32_t*) -> const void* {
    return nullptr;
  };
  LilvState* state = lilv_state_new_from_instance(
      world.Plugin(uri), carrier.Instance(), urids.MapFeature(), nullptr, nullptr, nullptr, nullptr,
      noPortValues, nullptr, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, nullptr);
  ASSERT_NE(state, nullptr);
  lilv_state_set_label(state, kPresetLabel);
  fs::create_directories(bundle);
  EXPECT_EQ(lilv_state_save(world.Get(), urids.MapFeature(), urids.UnmapFeature(), state,
                            "urn:mirelock-e2e:calibration", bundle.c_str(), "calibration.ttl"),
            0);
  lilv_state_free(state);
}

// The instance state in an LV2 state file; empty when it holds none.
std::vector<std::byte> ReadState(lilvhost::World& world, const fs::path& file) {
  lilvhost::UridMap& urids = world.Urids();
  LilvState* state =
      lilv_state_new_from_file(world.Get(), urids.MapFeature(), nullptr, file.c_str());
  if (state == nullptr) return {};
  StateCarrier carrier(urids);
  lilv_state_restore(state, carrier.Instance(), nullptr, nullptr, 0, nullptr);
  lilv_state_free(state);
  return carrier.bytes;
}

// What the test does to one module's instance.
struct Track {
  std::string module;                                 // "lfo"
  std::string identifier;                             // "MRLFO", for "/qvrl/" addresses
  std::vector<std::pair<std::string, float>> ardour;  // controls set through Ardour
  std::vector<std::pair<std::string, float>> osc;     // parameters set through OSC only
  std::map<int, int> master;                          // its output -> master bus input
  std::string preset;
};

bool PlainName(const std::string& name) {
  return !name.empty() && std::isalpha(static_cast<unsigned char>(name[0])) != 0 &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return std::isalnum(static_cast<unsigned char>(c)) || c == ' ';
         });
}

// Continuous parameters that a plain OSC address can name, at a value away from their default.
std::vector<std::pair<std::string, float>> PlainParameters(host::HostInstance& host) {
  std::vector<std::pair<std::string, float>> out;
  for (const host::HostParameter& p : host.Parameters()) {
    const hostapi::ParameterInfo& info = p.info;
    if (p.id.empty() || info.steps != 0 || info.kind != hostapi::ParameterKind::kReal ||
        info.name == "OSC Port Offset" || !PlainName(info.name))
      continue;
    float value = static_cast<float>(info.minValue + 0.3 * (info.maxValue - info.minValue));
    if (std::abs(value - info.defaultValue) < 1e-3 * (info.maxValue - info.minValue)) {
      value = static_cast<float>(info.minValue + 0.7 * (info.maxValue - info.minValue));
    }
    out.emplace_back(info.name, value);
  }
  return out;
}

// The module's value of a parameter, in its own units.
float ValueOf(testsupport::ModuleInstance& m, const std::string& name) {
  const std::optional<host::HostParameter> p = m.Host().FindParameter(name);
  if (!p) throw std::runtime_error("no parameter " + name);
  return m.Module().GetParameterValue(p->index - 1);
}

bool Near(double a, double b, double range) {
  return std::abs(a - b) <= 1e-4 * std::max(1.0, range);
}

// Rising crossings of `level`, as sample positions.
using testsupport::Pulse;
using testsupport::RisingEdges;

// Everything Ardour did, made once for every test of the suite.
class ArdourRun {
 public:
  static ArdourRun& Get() {
    static ArdourRun run;
    return run;
  }

  bool haveArdour = false;
  std::string failure;  // the first thing that went wrong, empty when all ran
  std::vector<Track> tracks;
  std::string log;
  std::map<std::string, std::map<std::string, double>> ardourValues;  // after the reload
  std::map<std::string, std::set<std::string>> presets;               // offered after the reload
  std::map<std::string, std::vector<std::byte>> states;               // saved after the reload
  std::vector<std::vector<float>> exported;
  // What the tap after a clock's plug-in was given while the transport looped: both channels
  // as the plug-in made them, and where in the song each stretch of them lies.
  struct Tapped {
    struct Stretch {
      size_t at;     // the channels' sample it starts at
      int64_t song;  // the song's sample there
      size_t pass;   // of the loop, counted from 0
    };
    std::vector<float> left, right;
    std::vector<Stretch> stretches;
  };
  std::map<std::string, Tapped> looped;  // by module
  // The tempo map Ardour saved: where each tempo starts, in samples and quarters.
  struct Tempo {
    double sample;
    double quarter;
    double bpm;
  };
  std::vector<Tempo> tempoMap;
  std::vector<std::byte> presetState;

 private:
  ArdourRun() : world_(MIRELOCK_LV2_BUNDLE) {
    lua_ = testsupport::ProgramOnPath("ardour7-lua");
    export_ = testsupport::ProgramOnPath("ardour7-export");
    haveArdour = !lua_.empty() && !export_.empty();
    if (!haveArdour) return;
    try {
      Prepare();
      Create();
      if (failure.empty()) Reload();
      if (failure.empty()) Export();
      if (failure.empty()) Loop();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }

  fs::path Path(const std::string& name) const { return folder_.Path() / name; }

  // Ardour's tools with folders of their own: their configuration (the Dummy backend shown),
  // the modules' preferences (the OSC base port), and the bundle and the preset as LV2_PATH; run
  // in a folder of the attempt's own, where a crash or a hang leaves its backtrace.
  std::vector<std::string> Tool(const std::string& attempt, const std::string& tool,
                                std::vector<std::string> args,
                                seconds patience = kArdourPatience) const {
    std::vector<std::string> argv = {"env",
                                     "-u",
                                     "MIRELOCK_CONFIG_DIR",
                                     "-u",
                                     "MIRELOCK_DATA_DIR",
                                     "-u",
                                     "DISPLAY",
                                     "HOME=" + Path("home").string(),
                                     "XDG_CONFIG_HOME=" + Path("config").string(),
                                     "XDG_CACHE_HOME=" + Path("cache").string(),
                                     "XDG_DATA_HOME=" + Path("data").string(),
                                     "LV2_PATH=" + Path("lv2").string(),
                                     "MIRELOCK_SIGNAL_TAP_DIR=" + Path("taps").string(),
                                     tool};
    argv.insert(argv.end(), args.begin(), args.end());
    return examiner_->Command(Path(attempt), patience.count(), argv);
  }

  // Whether a failed attempt may be made again: only when Ardour alone crashed or hung. Logs
  // the reason either way.
  bool MayTryAgain(const std::string& step, int attempt, int attempts, int code) {
    std::string why;
    const crashtrace::Verdict verdict =
        examiner_->Examine(Path(step + "-" + std::to_string(attempt)), code, &why);
    const std::string what = step + ", attempt " + std::to_string(attempt) + ": ardour " + why;
    if (verdict == crashtrace::Verdict::kMirelock) {
      Fail(step + " crashed in Mirelock (attempt " + std::to_string(attempt) + ")", what, "");
      return false;
    }
    if (verdict == crashtrace::Verdict::kUnknown || attempt == attempts) {
      Fail(step + " failed (attempt " + std::to_string(attempt) + ")", what, "");
      return false;
    }
    log += "---- " + what + "; trying again\n";
    return true;
  }

  void Prepare() {
    for (const char* folder : {"home", "cache", "data", "sessions"})
      fs::create_directories(Path(folder));
    WriteFile(Path("config") / "ardour7" / "config",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Ardour>\n  <Config>\n"
              "    <Option name=\"hide-dummy-backend\" value=\"0\"/>\n  </Config>\n</Ardour>\n");
    oscPort_ = osctest::FreeUdpPort();
    WriteFile(Path("config") / "Quorvel" / "com.quorvel.Mirelock2" / "preferences",
              "dword \"OSC Base Port\" " + std::to_string(oscPort_ - 1) + "\n");
    examiner_ = std::make_unique<crashtrace::Examiner>(
        crashtrace::ChooseCapture(), "Ardour",
        crashtrace::LinkBundle(MIRELOCK_LV2_BUNDLE, Path("lv2") / "mirelock.lv2"));
    fs::create_directory_symlink(MIRELOCK_SIGNAL_TAP_BUNDLE, Path("lv2") / "signal-tap.lv2");
    log += "---- backtraces of crashes and hangs from " +
           std::string(crashtrace::Describe(examiner_->Mode())) + "\n";

    // A Voice Controller with the Pellow calibration under a name, as a user preset.
    testsupport::ModuleInstance voice("voicecontroller");
    const uint8_t one = 1;
    voice.Module().SetPropertyAndNotify(kPropertyCreatePellowCalibration, &one, 1);
    voice.Module().SetPropertyAndNotify(kPropertyCalibrationName, kCalibrationName,
                                        sizeof kCalibrationName);
    voice.Host().Render({}, 64, 64);
    presetState = voice.Host().SaveState();
    WritePreset(world_, "urn:com.quorvel.mirelock.voicecontroller", presetState,
                Path("lv2") / "mirelock-e2e.lv2");

    host::HostCollection collection;
    if (GetEffectDescriptions(&collection) != 0) throw std::runtime_error("no modules");
    for (const host::HostEffect& effect : collection.Effects()) {
      Track track;
      track.module = effect.id.substr(effect.id.rfind('.') + 1);
      testsupport::ModuleInstance m(track.module);
      track.identifier = m.Module().GetModuleIdentifier();
      if (track.module == "lfo") {
        // The DIN sync preset's clock on the left, heard on the master's third channel; its right
        // turned into a free sine, heard on the first. Its OSC server takes the test's messages
        // for everyone.
        track.preset = kDinSyncPreset;
        track.ardour = {
            {"Sync R", 0}, {"Sine R", 1}, {"Square R", 0}, {"Offset R", 0}, {"OSC Port Offset", 1}};
        track.osc = {{"Speed R", kLfoHertz}};
        track.master = {{2, 1}, {1, 3}};
      } else if (track.module == "sync") {
        track.ardour = {{"PPQN", kSyncPPQN}};
        track.osc = {{"Clock High", kSyncHigh}};
        track.master = {{1, 2}};
      } else if (track.module == "steplfo") {
        track.ardour = {
            {"Speed Mode L", 0}, {"Beat Divisor L", 5}, {"Triplet L", 1}, {"Length In Steps L", 2}};
        track.osc = {{"Step 1 L", 1}, {"Step 2 L", -1}, {"Step 3 L", 0.75f}};
        track.master = {{1, 4}};
      } else if (track.module == kMidiClockController) {
        // Its clock straight: the continuous rows that would swing or shift it are left alone.
        auto plain = PlainParameters(m.Host());
        std::erase_if(plain, [](const auto& p) { return p.first.starts_with("MIDI Clock"); });
        track.ardour = {{"MIDI Out Clock", 1}, plain.at(0)};
        track.osc = {plain.back()};
        track.master = {{1, 5}, {2, 6}};
      } else {
        // Two through Ardour and one through OSC where there are three; the Learner has none
        // (its one option starts it sending OSC).
        const auto plain = PlainParameters(m.Host());
        if (!plain.empty()) track.osc = {plain.back()};
        for (size_t i = 0; i + 1 < plain.size() && i < 2; ++i) track.ardour.push_back(plain[i]);
        if (track.module == "voicecontroller") track.preset = kPresetLabel;
      }
      tracks.push_back(std::move(track));
    }
  }

  std::string Plan(const std::string& phase, bool handshake) const {
    std::ostringstream plan;
    plan << "return {\n  phase = " << LuaString(phase)
         << ", folder = " << LuaString(Path("sessions").string() + "/e2e")
         << ", name = \"e2e\", rate = " << kRate << ", seconds = " << kSeconds
         << ", master_channels = " << kMasterChannels << ", patience = " << kArdourPatience.count()
         << ", range_start = " << kRangeStart << ",\n  tempos = {";
    for (const TempoChange& t : kTempos) plan << " {" << t.sample << ", " << t.bpm << "},";
    plan << " }, meters = { {" << kSixEightFrom << ", 6, 8} },\n"
         << "  wraps = " << kLoopWraps << ", tap_uri = \"urn:com.quorvel.mirelock.test:signal-tap\""
         << ", taps = {";
    for (size_t i = 0; i < std::size(kTapped); ++i)
      plan << " { name = " << LuaString(kTapped[i]) << ", tag = " << i << " },";
    plan << " },\n";
    if (handshake) {
      plan << "  ready = " << LuaString(Path("ready").string())
           << ", go = " << LuaString(Path("go").string()) << ",\n";
    }
    plan << "  tracks = {\n";
    for (const Track& t : tracks) {
      plan << "    { name = " << LuaString(t.module)
           << ", uri = " << LuaString("urn:com.quorvel.mirelock." + t.module)
           << ", preset = " << LuaString(t.preset) << ",\n      set = {";
      for (const auto& [name, value] : t.ardour)
        plan << " {" << LuaString(name) << ", " << value << "},";
      plan << " },\n      read = {";
      for (const auto& [name, value] : t.ardour) plan << " " << LuaString(name) << ",";
      plan << " },\n      master = {";
      for (const auto& [out, in] : t.master) plan << " [" << out << "] = " << in << ",";
      plan << " } },\n";
    }
    plan << "  },\n}\n";
    const fs::path file = Path("plan-" + phase + ".lua");
    WriteFile(file, plan.str());
    return file.string();
  }

  void Fail(const std::string& what, const std::string& out, const std::string& err) {
    if (failure.empty()) failure = what;
    log += "---- " + what + "\n" + out + err;
  }

  // Every fact the script printed, as the words after "e2e".
  static std::vector<std::vector<std::string>> Facts(const std::string& out) {
    std::vector<std::vector<std::string>> facts;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("e2e ", 0) != 0) continue;
      std::istringstream words(line.substr(4));
      std::vector<std::string> fact;
      for (std::string w; words >> w;) fact.push_back(w);
      facts.push_back(std::move(fact));
    }
    return facts;
  }

  // The words of a fact from `first` on, as the text they were.
  static std::string Joined(const std::vector<std::string>& fact, size_t first) {
    std::string text = fact[first];
    for (size_t i = first + 1; i < fact.size(); ++i) text += " " + fact[i];
    return text;
  }

  static void Send(int port, const std::vector<std::string>& message) {
    std::vector<std::string> argv = {"oscsend", "127.0.0.1", std::to_string(port)};
    argv.insert(argv.end(), message.begin(), message.end());
    const testsupport::ProcessResult r = testsupport::RunProcess(argv);
    if (r.exitCode != 0) throw std::runtime_error("oscsend failed: " + r.err);
  }

  // Creates the session; while Ardour waits, sets the OSC parameters through the LFO's server
  // ("/qvrl/" addresses reach every instance in Ardour's process), then lets it save.
  void Create() {
    // Debian's Ardour 7.3 now and then dies on a signal while it adds the buses: its auto-connect
    // thread walks the port connections as the main thread registers new ports (the backtrace
    // lies wholly in libardour). Such an end is logged and the session made again from nothing;
    // any other end fails at once.
    std::unique_ptr<osctest::BackgroundProcess> ardour;
    const auto finished = [&] { return fs::exists(Path("ready")) || !ardour->Running(); };
    for (int attempt = 1;; ++attempt) {
      for (const char* leftover : {"ready", "sessions"}) fs::remove_all(Path(leftover));
      ardour = std::make_unique<osctest::BackgroundProcess>(
          Tool("create-" + std::to_string(attempt), lua_,
               {MIRELOCK_ARDOUR_SCRIPT, Plan("create", true)}),
          Path("create.out").string(), Path("create.err").string());
      // Ardour's own deadline ends it first, leaving the threads of a hang.
      if (osctest::WaitFor(finished, kArdourPatience + seconds(60)) && fs::exists(Path("ready")))
        break;
      // Ardour ended early, or (counted as a hang) outlived even its own deadline.
      int code = 124;
      if (ardour->Running())
        ardour->Stop();
      else
        code = ardour->Wait();
      log += "---- create, attempt " + std::to_string(attempt) + ", ended with " +
             std::to_string(code) + "\n" + ardour->Out() + ardour->Err();
      if (code != 124 && code <= 128)
        return Fail("the session was not created", ardour->Out(), ardour->Err());
      if (!MayTryAgain("create", attempt, kCreateAttempts, code)) return;
    }
    osctest::OSCDump dump;
    const std::vector<std::string> ping = {"/ping", "ss", "osc.udp://" + dump.Target(), "/pong"};
    const bool answered = osctest::WaitFor(
        [&] {
          Send(oscPort_, ping);
          return dump.Next("/pong", std::chrono::milliseconds(200)).has_value();
        },
        kArdourPatience);
    if (!answered) {
      ardour->Stop();
      return Fail("the LFO's OSC server did not answer in Ardour", ardour->Out(), ardour->Err());
    }
    for (const Track& t : tracks) {
      for (const auto& [name, value] : t.osc) {
        std::string address = "/qvrl/" + t.identifier + "/*/" + name;
        std::erase(address, ' ');
        Send(oscPort_, {address, "f", osctest::FloatText(value)});
      }
    }
    // The server answers in order: once this comes back, every set before it is done.
    Send(oscPort_, {"/ping", "ss", "osc.udp://" + dump.Target(), "/done"});
    if (!dump.Next("/done", kArdourPatience)) {
      ardour->Stop();
      return Fail("the OSC sets were not confirmed", ardour->Out(), ardour->Err());
    }
    WriteFile(Path("go"), "go\n");
    const int code = ardour->Wait();
    log += "---- create\n" + ardour->Out() + ardour->Err();
    if (code != 0) Fail("ardour7-lua create ended with " + std::to_string(code), "", "");
  }

  // A new Ardour process loads the session, tells Ardour's control values and saves again: the
  // instances save the state they restored.
  // One phase of the script on the saved session, in a process of its own; where Ardour alone
  // crashed or hung it runs again (each loads the buses anew, so Ardour's race above may end it
  // too). `prepare` runs before each attempt. Its output when it ended well.
  std::optional<std::string> RunPhase(const std::string& phase,
                                      const std::function<void()>& prepare = {}) {
    testsupport::ProcessResult r;
    for (int attempt = 1;; ++attempt) {
      if (prepare) prepare();
      r = testsupport::RunProcess(Tool(phase + "-" + std::to_string(attempt), lua_,
                                       {MIRELOCK_ARDOUR_SCRIPT, Plan(phase, false)}));
      log += "---- " + phase + ", attempt " + std::to_string(attempt) + "\n" + r.out + r.err;
      if (r.exitCode != 124 && r.exitCode <= 128) break;
      if (!MayTryAgain(phase, attempt, kCreateAttempts, r.exitCode)) return std::nullopt;
    }
    if (r.exitCode != 0) {
      Fail("ardour7-lua " + phase + " ended with " + std::to_string(r.exitCode), "", "");
      return std::nullopt;
    }
    return r.out;
  }

  void Reload() {
    const std::optional<std::string> out = RunPhase("reload");
    if (!out) return;
    for (const auto& fact : Facts(*out)) {
      if (fact.size() >= 4 && fact[0] == "control") {
        ardourValues[fact[1]][Joined(fact, 3)] = std::stod(fact[2]);
      }
      if (fact.size() >= 3 && fact[0] == "preset-listed") presets[fact[1]].insert(Joined(fact, 2));
    }
    // Each processor's latest state folder, as the session file names it.
    const std::string session = ReadFile(Path("sessions") / "e2e" / "e2e.ardour");
    ReadTempoMap(session);
    const std::regex processor(
        R"re(<Processor id="(\d+)"[^>]*unique-id="urn:com\.quorvel\.mirelock\.(\w+)"[^>]*>)re");
    const std::regex stateDir(R"re(state-dir="([^"]+)")re");
    for (auto it = std::sregex_iterator(session.begin(), session.end(), processor);
         it != std::sregex_iterator(); ++it) {
      std::smatch dir;
      const auto from = session.begin() + (it->position() + it->length());
      if (!std::regex_search(from, session.end(), dir, stateDir)) continue;
      const fs::path file =
          Path("sessions") / "e2e" / "plugins" / (*it)[1].str() / dir[1].str() / "state.ttl";
      states[(*it)[2].str()] = ReadState(world_, file);
    }
  }

  void ReadTempoMap(const std::string& session) {
    const std::regex tempo(
        R"re(<Tempo npm="([0-9.e+-]+)"[^>]*sclock="([0-9]+)" quarters="([0-9]+):([0-9]+)")re");
    for (std::sregex_iterator it(session.begin(), session.end(), tempo), end; it != end; ++it) {
      tempoMap.push_back({std::stod((*it)[2].str()) / kSuperclocksPerSample,
                          std::stod((*it)[3].str()) + std::stod((*it)[4].str()) / 1920.0,
                          std::stod((*it)[1].str())});
    }
  }

  // Debian's ardour7-export (7.3) now and then aborts on a corrupted heap or hangs before it
  // renders, on a loaded machine even for a session without a plug-in: an attempt that crashed
  // or hung wholly in Ardour is logged and tried again, each within a deadline of its own.
  void Export() {
    const std::string wav = Path("export.wav").string();
    testsupport::ProcessResult r;
    for (int attempt = 1;; ++attempt) {
      fs::remove(wav);
      r = testsupport::RunProcess(Tool(
          "export-" + std::to_string(attempt), export_,
          {"-b", "float", "-o", wav, (Path("sessions") / "e2e").string(), "e2e"}, kExportPatience));
      log += "---- export, attempt " + std::to_string(attempt) + "\n" + r.out + r.err;
      if (r.exitCode != 124 && r.exitCode <= 128) break;
      if (!MayTryAgain("export", attempt, kExportAttempts, r.exitCode)) return;
    }
    if (r.exitCode != 0 || !fs::exists(wav)) {
      return Fail("ardour7-export ended with " + std::to_string(r.exitCode), "", "");
    }
    host::WavReader reader(wav);
    exported = reader.ReadAll();
  }

  // Ardour's Lua has no way to make a loop range: it is written into the saved session, which a
  // new process loads and loops on the Dummy backend with a tap after each clock's plug-in.
  void Loop() {
    const fs::path file = Path("sessions") / "e2e" / "e2e.ardour";
    std::string session = ReadFile(file);
    const std::string tag = "<Locations>";
    const size_t at = session.find(tag);
    if (at == std::string::npos) return Fail("no locations in the saved session", "", "");
    std::ostringstream loop;
    loop << "\n<Location id=\"990001\" name=\"Loop\" start=\"a"
         << kLoopStart * kSuperclocksPerSample << "\" end=\"a"
         << (kLoopStart + kLoopLength) * kSuperclocksPerSample
         << "\" flags=\"IsAutoLoop,IsHidden\" locked=\"0\" timestamp=\"1\" cue=\"0\"/>";
    session.insert(at + tag.size(), loop.str());
    WriteFile(file, session);
    const auto clearTaps = [this] {
      fs::remove_all(Path("taps"));
      fs::create_directories(Path("taps"));
    };
    if (!RunPhase("loop", clearTaps)) return;
    for (size_t i = 0; i < std::size(kTapped); ++i) {
      std::ifstream in(Path("taps") / (std::to_string(i) + ".raw"), std::ios::binary);
      Tapped& tapped = looped[kTapped[i]];
      int64_t song = 0;
      uint32_t count = 0;
      int64_t next = -1;  // where the last stretch ended: a stretch before it starts a new pass
      while (in.read(reinterpret_cast<char*>(&song), sizeof song) &&
             in.read(reinterpret_cast<char*>(&count), sizeof count)) {
        const size_t pass =
            tapped.stretches.empty() ? 0 : tapped.stretches.back().pass + (song < next ? 1 : 0);
        tapped.stretches.push_back({tapped.left.size(), song, pass});
        for (std::vector<float>* channel : {&tapped.left, &tapped.right}) {
          channel->resize(channel->size() + count);
          in.read(reinterpret_cast<char*>(channel->data() + channel->size() - count),
                  static_cast<std::streamsize>(count * sizeof(float)));
        }
        next = song + count;
      }
      if (tapped.left.empty())
        return Fail(std::string("the tap after ") + kTapped[i] + " got nothing", "", "");
    }
  }

  testsupport::TempFolder folder_;
  lilvhost::World world_;
  std::unique_ptr<crashtrace::Examiner> examiner_;
  std::string lua_;
  std::string export_;
  int oscPort_ = 0;
};

constexpr const char* kMissing =
    "Ardour's headless tools (ardour7-lua, ardour7-export) are not installed: the end-to-end test "
    "in Ardour is skipped (scripts/install-deps.sh --test installs Debian's ardour)";

class ArdourSession : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Run().haveArdour) MIRELOCK_SKIP() << kMissing;
    ASSERT_TRUE(Run().failure.empty()) << Run().failure << "\n" << Run().log;
  }
  static ArdourRun& Run() { return ArdourRun::Get(); }

  // A module's instance with the state Ardour saved for it after the reload.
  static std::unique_ptr<testsupport::ModuleInstance> Reloaded(const std::string& module) {
    auto m = std::make_unique<testsupport::ModuleInstance>(module);
    const auto state = Run().states.find(module);
    if (state == Run().states.end() || state->second.empty()) {
      ADD_FAILURE() << "Ardour saved no state for " << module;
      return nullptr;
    }
    const std::vector<std::string> warnings = m->Host().LoadState(state->second);
    EXPECT_TRUE(warnings.empty()) << module << ": " << warnings.front();
    return m;
  }
};

// Every module is created on a track, saved, reloaded by a new process, saved again with its
// state, and the session exports.
TEST_F(ArdourSession, EveryModuleIsCreatedSavedReloadedAndExported) {
  ASSERT_EQ(Run().tracks.size(), 20u);
  for (const Track& t : Run().tracks) {
    SCOPED_TRACE(t.module);
    ASSERT_TRUE(Run().states.count(t.module) == 1) << Run().log;
    EXPECT_FALSE(Run().states.at(t.module).empty());
    EXPECT_EQ(Run().ardourValues.count(t.module), t.ardour.empty() ? 0u : 1u);
  }
  ASSERT_EQ(Run().exported.size(), static_cast<size_t>(kMasterChannels));
  EXPECT_EQ(Run().exported[0].size(), static_cast<size_t>(kSeconds * kRate));
}

// Controls set through Ardour come back in Ardour and in the instances; parameters set through
// the OSC server, which Ardour never heard of, come back from the instances' own state.
TEST_F(ArdourSession, ControlValuesAndOSCValuesComeBack) {
  for (const Track& t : Run().tracks) {
    SCOPED_TRACE(t.module);
    const auto m = Reloaded(t.module);
    ASSERT_NE(m, nullptr);
    for (const auto& [name, value] : t.ardour) {
      const hostapi::ParameterInfo info = m->Host().FindParameter(name)->info;
      const double range = info.maxValue - info.minValue;
      const auto& values = Run().ardourValues.at(t.module);
      ASSERT_EQ(values.count(name), 1u) << name;
      EXPECT_TRUE(Near(values.at(name), value, range)) << name << " in Ardour: " << values.at(name);
      EXPECT_TRUE(Near(ValueOf(*m, name), value, range)) << name << ": " << ValueOf(*m, name);
    }
    for (const auto& [name, value] : t.osc) {
      const hostapi::ParameterInfo info = m->Host().FindParameter(name)->info;
      EXPECT_TRUE(Near(ValueOf(*m, name), value, info.maxValue - info.minValue))
          << name << " (OSC): " << ValueOf(*m, name);
    }
  }
}

// The calibration a user preset brought into the Voice Controller is in its state after the
// reload: every point and every valid flag, and its name.
TEST_F(ArdourSession, PresetCalibrationComesBack) {
  const auto reloaded = Reloaded("voicecontroller");
  ASSERT_NE(reloaded, nullptr);
  testsupport::ModuleInstance preset("voicecontroller");
  ASSERT_TRUE(preset.Host().LoadState(Run().presetState).empty());
  const auto table = [](testsupport::ModuleInstance& m) {
    modules::CalibrationPoint* points = nullptr;
    uint8_t* valid = nullptr;
    m.Module().GetProperty(kPropertyCalibrationTable, 0, 0, &points, sizeof points);
    m.Module().GetProperty(kPropertyCalibrationValid, 0, 0, &valid, sizeof valid);
    std::vector<std::pair<float, int>> out;
    for (uint32_t k = 0; k < modules::kCalibrationPoints; ++k)
      out.emplace_back(points[k].value, valid[k]);
    return out;
  };
  const auto want = table(preset);
  ASSERT_GT(std::count_if(want.begin(), want.end(), [](const auto& p) { return p.second != 0; }),
            100);
  EXPECT_EQ(table(*reloaded), want);
  char name[64] = {};
  EXPECT_EQ(reloaded->Module().GetProperty(kPropertyCalibrationName, 0, 0, name, sizeof name), 0);
  EXPECT_STREQ(name, kCalibrationName);
}

// Ardour offers each module's factory presets, and the user's preset where there is one.
TEST_F(ArdourSession, ArdourOffersTheFactoryPresets) {
  for (const Track& t : Run().tracks) {
    SCOPED_TRACE(t.module);
    std::set<std::string> want = {"Defaults"};
    if (t.module == "lfo") want.insert("DIN sync (24)");
    if (t.module == "sync") want.insert("FSK Tape Sync");
    if (!t.preset.empty()) want.insert(t.preset);
    EXPECT_EQ(
        Run().presets.count(t.module) == 0 ? std::set<std::string>{} : Run().presets.at(t.module),
        want);
  }
}

// The LFO's right side, first in the export, runs at the speed set through OSC (Ardour's control
// still says 5 Hz): its rising zero crossings are one period apart.
TEST_F(ArdourSession, ExportedLfoRunsAtItsFrequency) {
  const std::vector<float>& left = Run().exported.at(0);
  const std::vector<Pulse> crossings = RisingEdges(left, 0);
  const double period = kRate / kLfoHertz;
  ASSERT_GE(crossings.size(), static_cast<size_t>(kSeconds * kLfoHertz) - 1);
  for (size_t i = 1; i < crossings.size(); ++i) {
    EXPECT_NEAR(crossings[i].frame - crossings[i - 1].frame, period, 2) << i;
  }
  EXPECT_NEAR(*std::max_element(left.begin(), left.end()), 1, 1e-3);
}

// A stretch of the song the clocks ran through without a jump, in the song's samples: [from, to),
// with the windows in which a clock may still be settling, for the place of its edges and for
// their presence, and the fewest grid points it must hold.
struct Span {
  double from;
  double to;
  std::vector<std::pair<double, double>> place;
  std::vector<std::pair<double, double>> presence;
  size_t least;
};

// Every rising edge (at the song's samples) outside the span's windows lies within a sample of its
// own point of the grid of `perQuarter` pulses computed from the tempo map Ardour saved, and every
// point outside them has its edge: none missing or doubled. A pulse whose length is measured
// stays up for at least `minHigh` of its period: none cut short.
void ExpectEdgesOnTheMap(const std::vector<Pulse>& pulses, double perQuarter, double minHigh,
                         const Span& span) {
  const auto& map = ArdourRun::Get().tempoMap;
  ASSERT_EQ(map.size(), std::size(kTempos));
  const auto beatAt = [&](size_t i) { return 60.0 / map[i].bpm * kRate; };
  const auto within = [](const std::vector<std::pair<double, double>>& windows, double at) {
    return std::any_of(windows.begin(), windows.end(),
                       [at](const auto& w) { return at >= w.first && at < w.second; });
  };
  std::vector<double> grid;
  std::vector<double> period;
  for (size_t i = 0; i < map.size(); ++i) {
    const double segmentEnd = i + 1 < map.size() ? map[i + 1].sample : span.to;
    for (double k = std::ceil(map[i].quarter * perQuarter);; ++k) {
      const double at = map[i].sample + (k / perQuarter - map[i].quarter) * beatAt(i);
      if (at >= segmentEnd || at >= span.to) break;
      if (at >= span.from) {
        grid.push_back(at);
        period.push_back(beatAt(i) / perQuarter);
      }
    }
  }
  ASSERT_GE(grid.size(), span.least);
  std::vector<int> met(grid.size(), 0);
  int failures = 0;
  for (const Pulse& pulse : pulses) {
    const double e = pulse.frame;
    if (within(span.place, e)) continue;
    const auto nearest = std::min_element(grid.begin(), grid.end(), [e](double a, double b) {
      return std::abs(a - e) < std::abs(b - e);
    });
    // A sample, and the rounding of the position modules read (1/960000 quarter).
    const bool on = std::abs(*nearest - e) <= 1.04;
    const auto index = static_cast<size_t>(nearest - grid.begin());
    const int count = ++met[index];
    const bool whole = pulse.length == 0 || pulse.length >= minHigh * period[index];
    if ((!on || count > 1 || !whole) && ++failures <= 10) {
      ADD_FAILURE() << "edge at " << e << " up for " << pulse.length << ", grid " << *nearest
                    << " (edge " << count << " there)";
    }
  }
  for (size_t i = 0; i < grid.size(); ++i) {
    if (met[i] == 0 && !within(span.presence, grid[i]) && ++failures <= 10) {
      ADD_FAILURE() << "no edge at " << grid[i];
    }
  }
  EXPECT_EQ(failures, 0);
}

// The export's edges (at its own samples) from a beat after the range's start and after each
// tempo change (told at the next cycle; the change to 6/8 must not move them at all); every grid
// point from a bar after the start and a beat after each change has its edge.
void ExpectEdgesOnTheMap(std::vector<Pulse> pulses, double perQuarter, double minHigh) {
  const auto& map = ArdourRun::Get().tempoMap;
  ASSERT_EQ(map.size(), std::size(kTempos));
  const auto start = static_cast<double>(kRangeStart);
  const auto beatAt = [&](size_t i) { return 60.0 / map[i].bpm * kRate; };
  Span span{start,
            start + kSeconds * kRate,
            {{start, start + beatAt(0)}},
            {{start, start + 4 * beatAt(0)}},
            static_cast<size_t>(kSeconds * 2 * perQuarter)};
  for (size_t i = 1; i < map.size(); ++i) {
    span.place.push_back({map[i].sample, map[i].sample + 1024 + beatAt(i)});
    span.presence.push_back(span.place.back());
  }
  for (Pulse& p : pulses) p.frame += start;
  ExpectEdgesOnTheMap(pulses, perQuarter, minHigh, span);
}

// A clock's edges while Ardour looped from a sample off its tick grid, found by `edges` in the
// channels its tap was given: in every pass, each from a beat after the loop's start (in the
// passes after a wrap, from the wrap on) and after the tempo change lies within a sample of the
// grid, none missing, doubled or cut short (a pulse the wrap ends is not measured). A clock that
// `startsAtBar` has none before the first bar line.
void ExpectLoopedEdgesOnTheMap(
    const std::string& module, double perQuarter, double minHigh, bool startsAtBar,
    const std::function<std::vector<Pulse>(const ArdourRun::Tapped&)>& edges) {
  ASSERT_EQ(ArdourRun::Get().looped.count(module), 1u);
  const ArdourRun::Tapped& tapped = ArdourRun::Get().looped.at(module);
  ASSERT_FALSE(tapped.stretches.empty());
  const size_t passes = tapped.stretches.back().pass + 1;
  ASSERT_GT(passes, static_cast<size_t>(kLoopWraps));
  const auto& map = ArdourRun::Get().tempoMap;
  ASSERT_EQ(map.size(), std::size(kTempos));
  const auto beatAt = [&](size_t i) { return 60.0 / map[i].bpm * kRate; };
  const auto from = static_cast<double>(kLoopStart);
  const auto end = static_cast<double>(kLoopStart + kLoopLength);
  // The tempo change inside the loop, for a beat of its tempo (it is told a cycle late), and the
  // start of the first pass, which Ardour begins from a stop.
  std::vector<std::pair<double, double>> settling;
  for (size_t i = 1; i < map.size(); ++i) {
    if (map[i].sample > from && map[i].sample < end)
      settling.push_back({map[i].sample, map[i].sample + 1024 + beatAt(i)});
  }
  ASSERT_EQ(settling.size(), 1u);
  const std::pair<double, double> firstStart = {from, from + beatAt(0)};
  // The first bar line (4/4) from the loop's start: where the tempo changes.
  ASSERT_EQ(std::fmod(map[1].quarter, 4.0), 0.0);
  const double firstBar = map[1].sample;
  // The stretch a sample of the channels lies in.
  const auto stretchOf = [&](double at) {
    return std::prev(std::upper_bound(tapped.stretches.begin(), tapped.stretches.end(), at,
                                      [](double a, const ArdourRun::Tapped::Stretch& s) {
                                        return a < static_cast<double>(s.at);
                                      }));
  };
  std::vector<std::vector<Pulse>> inPasses(passes);
  for (const Pulse& p : edges(tapped)) {
    const auto stretch = stretchOf(p.frame);
    const bool measured = p.length > 0 && stretchOf(p.frame + p.length)->pass == stretch->pass;
    inPasses[stretch->pass].push_back(
        {static_cast<double>(stretch->song) + p.frame - static_cast<double>(stretch->at),
         measured ? p.length : 0});
  }
  for (size_t pass = 0; pass < passes; ++pass) {
    SCOPED_TRACE("pass " + std::to_string(pass));
    // Where the pass ended: the loop's end but for the last.
    double reached = 0;
    for (size_t i = 0; i < tapped.stretches.size(); ++i) {
      const auto& s = tapped.stretches[i];
      if (s.pass != pass) continue;
      const size_t next =
          i + 1 < tapped.stretches.size() ? tapped.stretches[i + 1].at : tapped.left.size();
      reached = std::max(reached, static_cast<double>(s.song) + static_cast<double>(next - s.at));
    }
    const bool whole = pass < static_cast<size_t>(kLoopWraps);
    if (whole) {
      EXPECT_EQ(reached, end);
    }
    Span span{from, reached, settling, settling, 0};
    if (pass == 0) {
      span.place.push_back(firstStart);
      span.presence.push_back(firstStart);
    }
    span.presence.push_back({reached - 2, reached});
    if (startsAtBar && pass == 0) span.presence.push_back({from, firstBar});
    if (whole) span.least = static_cast<size_t>(kLoopLength / beatAt(0) * perQuarter);
    ExpectEdgesOnTheMap(inPasses[pass], perQuarter, minHigh, span);
  }
}

// The Sync clock follows Ardour's transport: a pulse every 16th on the beat grid across tempo and
// meter changes, although Ardour tells its positions rounded to 1/1920 quarter and its changes a
// cycle late, at the high level set through OSC; and in every pass of a loop.
TEST_F(ArdourSession, SyncClockIsOnTheBeatGrid) {
  const std::vector<float>& sync = Run().exported.at(1);
  ExpectEdgesOnTheMap(RisingEdges(sync, kSyncHigh / 2), kSyncPPQN, 0.3);
  EXPECT_NEAR(*std::max_element(sync.begin(), sync.end()), kSyncHigh, 1e-3);
  ExpectLoopedEdgesOnTheMap("sync", kSyncPPQN, 0.3, true, [](const ArdourRun::Tapped& t) {
    return RisingEdges(t.left, kSyncHigh / 2);
  });
}

// The LFO's "DIN sync (24)" preset, loaded by Ardour: 24 pulses a quarter on the beat grid.
TEST_F(ArdourSession, DinSyncClockIsOnTheBeatGrid) {
  const std::vector<Pulse> edges = RisingEdges(Run().exported.at(2), 0.5f);
  ASSERT_GE(edges.size(), 300u);
  ExpectEdgesOnTheMap(edges, 24, 0.3);
  ExpectLoopedEdgesOnTheMap("lfo", 24, 0.3, false,
                            [](const ArdourRun::Tapped& t) { return RisingEdges(t.left, 0.5f); });
}

// The Step LFO's square, two steps of a triplet 1/32 each cycle: 12 rises a quarter on the grid,
// each up for its step.
TEST_F(ArdourSession, StepLfoClockIsOnTheBeatGrid) {
  const std::vector<Pulse> edges = RisingEdges(Run().exported.at(3), 0);
  ASSERT_GE(edges.size(), 150u);
  ExpectEdgesOnTheMap(edges, kStepClockPerQuarter, 0.3);
  ExpectLoopedEdgesOnTheMap("steplfo", kStepClockPerQuarter, 0.3, false,
                            [](const ArdourRun::Tapped& t) { return RisingEdges(t.left, 0); });
}

// The controller's MIDI clock as a MIDI receiver on its first gate bit reads it: the first byte of
// each message, as pulses not measured; `least` bytes at least, and nothing but clocks after the
// start (Start, or Song Position and Continue, before the first clock).
std::vector<Pulse> MidiClockStarts(const std::vector<float>& left, const std::vector<float>& right,
                                   size_t least) {
  const decoder::Frames frames = decoder::ReadFrames(left, right, decoder::kCatA, false);
  const decoder::UartResult uart = decoder::ReadUart(decoder::GateLine(frames, 0), kRate);
  EXPECT_EQ(uart.framingErrors, 0);
  EXPECT_GE(uart.bytes.size(), least);
  const auto first = std::find(uart.bytes.begin(), uart.bytes.end(), 0xF8);
  const std::vector<uint8_t> start(uart.bytes.begin(), first);
  EXPECT_TRUE(start == std::vector<uint8_t>{0xFA} ||
              (start.size() == 4 && start[0] == 0xF2 && start[3] == 0xFB));
  EXPECT_EQ(std::count(first, uart.bytes.end(), 0xF8), uart.bytes.end() - first);
  std::vector<Pulse> starts;
  for (const size_t at : decoder::RunStarts(uart, kRate))
    starts.push_back({static_cast<double>(at), 0});
  return starts;
}

// It starts on the grid of 24 a quarter in the export and in every pass of a loop.
TEST_F(ArdourSession, ControllerMidiClockIsOnTheBeatGrid) {
  ExpectEdgesOnTheMap(MidiClockStarts(Run().exported.at(4), Run().exported.at(5), 300), 24, 0);
  ExpectLoopedEdgesOnTheMap(kMidiClockController, 24, 0, true, [](const ArdourRun::Tapped& t) {
    return MidiClockStarts(t.left, t.right, 100);
  });
}

}  // namespace
