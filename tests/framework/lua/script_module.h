// A small module for the scripting and MIDI-learn tests: a parameter table with the kinds of
// ranges and units that matter, a log of its MIDI hooks, the scales "addScale" hands it, and an
// optional Learner role that saves and restores the MIDI-learn store with its state. Plus a
// folder of user scripts for it, and a recorder of the debugger and "@@@ " outputs.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <lua.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "framework/audio_thread_output.h"
#include "framework/cf_types.h"
#include "framework/instance_registry.h"
#include "framework/lua/lua_budget.h"
#include "framework/lua/script_output.h"
#include "framework/module_base.h"
#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "support/temp_folder.h"

namespace scripttest {

inline const ParameterDescription kScriptTable[] = {
    {"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0},
    {"Level", kParameterUnitGeneric, -5, 5, 0},
    {"Amount", kParameterUnitGeneric, 0, 10, 0},
    {"Mode", kParameterUnitIndexed, 0, 3, 0},
    {"Enable", kParameterUnitBoolean, 0, 1, 0},
    {"Transpose", kParameterUnitRelativeSemitones, -24, 24, 0},
};
inline constexpr uint32_t kScriptParameterCount = 6;

struct ScriptModuleConfig {
  std::string name = "Mirelock Script Test";
  bool learner = false;
};

class ScriptModule : public QvrlMirelockBase {
 public:
  explicit ScriptModule(const ScriptModuleConfig& config)
      : QvrlMirelockBase(ModuleLayout{2, 2, 0, 0, 0, -1}, nullptr, kScriptParameterCount,
                         kScriptTable),
        config_(config) {
    Reset();
  }

  // The hooks and, through "hostlog", the scripts write here; the test reads it after the
  // render calls that filled it.
  std::vector<std::string> log;
  std::vector<std::pair<std::string, uint32_t>> scales;

  uint32_t GetParameterFlags(uint32_t) override { return 0; }
  bool GetParameterStringFromValue(ParameterStringFromValue*) override { return false; }
  const char* GetModuleName() const override { return config_.name.c_str(); }
  const char* GetGUIScriptName() const override { return "gui_script_test.lua"; }

  void NoteOn(uint8_t ch, uint8_t note, uint8_t vel) override { Log("hook on", ch, note, vel); }
  void NoteOff(uint8_t ch, uint8_t note, uint8_t vel) override { Log("hook off", ch, note, vel); }
  void ControlChange(uint8_t ch, uint8_t cc, uint8_t value) override {
    Log("hook cc", ch, cc, value);
  }
  void PitchWheel(uint8_t ch, uint8_t lsb, uint8_t msb) override { Log("hook pw", ch, lsb, msb); }
  void AddScale(const char* name, uint32_t mask) override { scales.emplace_back(name, mask); }

  int32_t GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                      uint32_t outSize) override {
    if (id == kPropertyIsLearner && out != nullptr && outSize >= 1) {
      *static_cast<uint8_t*>(out) = config_.learner ? 1 : 0;
      return 0;
    }
    return QvrlMirelockBase::GetProperty(id, scope, element, out, outSize);
  }

  // As the Learner does: the whole process-wide store goes with its state.
  bool SaveExtraState(StateRecordList& records) override {
    if (!config_.learner) return false;
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::ResolvePendingMappings();
    InstanceRegistry::SaveMappings(records);
    return true;
  }
  void RestoreExtraState(const StateDictionary& dictionary) override {
    if (!config_.learner) return;
    std::lock_guard lock(InstanceRegistry::Mutex());
    InstanceRegistry::LoadMappings(dictionary);
  }

 private:
  void Log(const char* what, int a, int b, int c) {
    log.push_back(std::string(what) + " " + std::to_string(a) + " " + std::to_string(b) + " " +
                  std::to_string(c));
  }

  ScriptModuleConfig config_;
};

// The module as a host sees it.
class ScriptEffect {
 public:
  explicit ScriptEffect(ScriptModuleConfig config = {}) : config_(std::move(config)) {
    descriptor_.createParameters = []() -> hostapi::IEffectParameters* {
      return new ScriptModule(Current());
    };
    hostapi::ComponentDescription component;
    component.inputStemFormat = hostapi::kStemFormatStereo;
    component.outputStemFormat = hostapi::kStemFormatStereo;
    component.process = &hostapi::InstrumentParameters::StaticRender;
    descriptor_.components.push_back(component);
    effect_.id = "com.quorvel.mirelock.scripttest";
    effect_.descriptor = &descriptor_;
  }

  std::unique_ptr<host::HostInstance> Create() const {
    Current() = config_;  // read by the create procedure
    return std::make_unique<host::HostInstance>(effect_, 48000.0, 512);
  }
  static ScriptModule& Module(host::HostInstance& instance) {
    return static_cast<ScriptModule&>(instance.Instance());
  }

 private:
  static ScriptModuleConfig& Current() {
    static ScriptModuleConfig config;
    return config;
  }
  ScriptModuleConfig config_;
  host::HostEffectDescriptor descriptor_;
  host::HostEffect effect_;
};

// A user data folder of its own for the test's lifetime, with a Scripts folder for a module.
class UserScripts {
 public:
  explicit UserScripts(const std::string& moduleName = ScriptModuleConfig{}.name) {
    const char* old = getenv("MIRELOCK_DATA_DIR");
    if (old != nullptr) saved_ = old;
    hadOld_ = old != nullptr;
    setenv("MIRELOCK_DATA_DIR", folder_.Path().c_str(), 1);
    scripts_ = folder_.Path() / "Quorvel" / moduleName / "Scripts";
    std::filesystem::create_directories(scripts_);
  }
  ~UserScripts() {
    if (hadOld_) {
      setenv("MIRELOCK_DATA_DIR", saved_.c_str(), 1);
    } else {
      unsetenv("MIRELOCK_DATA_DIR");
    }
  }
  UserScripts(const UserScripts&) = delete;
  UserScripts& operator=(const UserScripts&) = delete;

  std::filesystem::path Write(const std::string& name, const std::string& text) const {
    const std::filesystem::path path = scripts_ / name;
    std::ofstream(path, std::ios::binary) << text;
    return path;
  }

 private:
  testsupport::TempFolder folder_;
  std::filesystem::path scripts_;
  std::string saved_;
  bool hadOld_ = false;
};

// Collects what goes to the debugger output and to the "@@@ " lines while it lives.
class OutputRecorder {
 public:
  OutputRecorder() {
    QV::FlushAudioThreadOutput();  // what earlier tests left goes where they sent it
    std::lock_guard lock(Mutex());
    Debug().clear();
    Script().clear();
    oldDebug_ = SetDebugOutputSink([](const char* text) {
      std::lock_guard lock(Mutex());
      Debug() += text;
    });
    oldScript_ = QV::SetScriptOutputSink([](const char* text) {
      std::lock_guard lock(Mutex());
      Script() += text;
    });
  }
  ~OutputRecorder() {
    QV::FlushAudioThreadOutput();
    SetDebugOutputSink(oldDebug_);
    QV::SetScriptOutputSink(oldScript_);
  }
  OutputRecorder(const OutputRecorder&) = delete;
  OutputRecorder& operator=(const OutputRecorder&) = delete;

  // Both texts go out through the output queue: what was posted before is written out first.
  std::string DebugText() const {
    QV::FlushAudioThreadOutput();
    std::lock_guard lock(Mutex());
    return Debug();
  }
  std::string ScriptText() const {
    QV::FlushAudioThreadOutput();
    std::lock_guard lock(Mutex());
    return Script();
  }
  void Clear() {
    QV::FlushAudioThreadOutput();
    std::lock_guard lock(Mutex());
    Debug().clear();
    Script().clear();
  }

 private:
  static std::mutex& Mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::string& Debug() {
    static std::string text;
    return text;
  }
  static std::string& Script() {
    static std::string text;
    return text;
  }
  DebugOutputSink oldDebug_ = nullptr;
  QV::ScriptOutputSink oldScript_ = nullptr;
};

// Every Lua entry gets this budget while it lives, so that tests of overruns stay short.
class ScopedLuaBudget {
 public:
  explicit ScopedLuaBudget(std::chrono::milliseconds budget,
                           QV::LuaClock clock = QV::LuaClock::kWall) {
    QV::SetLuaBudgetOverride(budget, clock);
  }
  ~ScopedLuaBudget() { QV::SetLuaBudgetOverride(std::chrono::milliseconds(0)); }
  ScopedLuaBudget(const ScopedLuaBudget&) = delete;
  ScopedLuaBudget& operator=(const ScopedLuaBudget&) = delete;
};

// Results of a chunk as "a, b, c" (numbers with %g), or "error: <text>".
inline std::string Eval(QV::LuaMIDIHelper& lua, const std::string& code) {
  std::vector<QV::LuaValue> results;
  std::string error;
  if (!lua.RunChunk(code, "=test", &results, &error)) return "error: " + error;
  std::string out;
  for (const QV::LuaValue& v : results) {
    if (!out.empty()) out += ", ";
    switch (v.type) {
      case QV::LuaValue::Type::kNil:
        out += "nil";
        break;
      case QV::LuaValue::Type::kBoolean:
        out += v.boolean ? "true" : "false";
        break;
      case QV::LuaValue::Type::kNumber: {
        char text[32];
        std::snprintf(text, sizeof text, "%g", v.number);
        out += text;
        break;
      }
      case QV::LuaValue::Type::kString:
        out += v.text;
        break;
      case QV::LuaValue::Type::kOther:
        out += "<" + v.text + ">";
        break;
    }
  }
  return out;
}

// One 64-frame block with the messages one frame apart, through the render road.
inline void RenderMIDI(host::HostInstance& host,
                       const std::vector<std::vector<uint8_t>>& messages) {
  std::vector<hostapi::MidiPacket> packets;
  uint32_t time = 0;
  for (const std::vector<uint8_t>& m : messages) {
    hostapi::MidiPacket p;
    p.timestamp = time++;
    p.length = static_cast<uint32_t>(m.size());
    for (size_t i = 0; i < m.size() && i < 4; ++i) p.data[i] = m[i];
    packets.push_back(p);
  }
  std::vector<float> in0(64), in1(64), out0(64), out1(64);
  float* inputs[] = {in0.data(), in1.data()};
  float* outputs[] = {out0.data(), out1.data()};
  host.RenderBlock(inputs, outputs, 64, packets);
}

// The Lua stack of the instance's state, outside any call: 0 when every entry cleaned up.
inline int StackTop(QV::LuaMIDIHelper& lua) {
  std::lock_guard lock(lua.LuaLock());
  lua_State* L = lua.GetLuaState();
  return L != nullptr ? lua_gettop(L) : -1;
}

}  // namespace scripttest
