// A module that records what the render road and the services hand it, for the framework tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/module_base.h"
#include "host/core/host_collection.h"
#include "host/core/host_instance.h"

namespace testsupport {

// One name per Mode value, 0..2.
inline constexpr const char* kProbeModeNames[] = {"Slow", "Medium", "Fast"};
// Rows are in parameter-index order; kProbeParameterCount must equal the number of rows, since the
// base class takes both.
inline const ParameterDescription kProbeTable[] = {
    {"OSC Port Offset", kParameterUnitIndexed, 0, 100, 0, {}, ValueTextRule::kOffAtZero},
    {"Enable L", kParameterUnitBoolean, 0, 1, 1},
    {"Mode", kParameterUnitIndexed, 0, 2, 1, kProbeModeNames},
    {"Level", kParameterUnitGeneric, -10, 10, 0},
    {"Interface Category", kParameterUnitIndexed, 0, 1, 0},
};
inline constexpr uint32_t kProbeParameterCount = 5;

// Defaults describe a stereo-in, stereo-out probe with no side chain and no auxiliary stems.
struct ProbeConfig {
  ModuleLayout layout{2, 2, 0, 0, 0, -1};
  uint32_t inputStem = hostapi::kStemFormatStereo;
  uint32_t outputStem = hostapi::kStemFormatStereo;
  int32_t sideChainFields = 0;
  int32_t auxStems = 0;
  const char* name = "Mirelock Probe";
  FactoryPresetTable* presets = nullptr;
};

class ProbeModule : public QvrlMirelockBase {
 public:
  explicit ProbeModule(const ProbeConfig& config)
      : QvrlMirelockBase(config.layout, config.presets, kProbeParameterCount, kProbeTable),
        name_(config.name) {
    Reset();
  }

  // Each callback appends one line; for example NoteOn(0, 60, 100) adds "on 0 60 100", and tests
  // compare the whole sequence.
  std::vector<std::string> log;
  // Input pointers seen by the first slice of the last block.
  std::vector<const float*> firstSliceInputs;
  // Written into every sample of every output channel in each slice.
  float outputValue = 7.0f;

  const char* GetModuleName() const override { return name_.c_str(); }
  const char* GetGUIScriptName() const override { return "gui_probe.lua"; }

  void PreSlice(uint32_t frames) override { log.push_back("preslice " + std::to_string(frames)); }
  void ProcessSlice(const float* const* in, float* const* out, uint32_t frames) override {
    // Only the first slice after a test clears the vector records pointers, copying
    // InputPointers() of them.
    if (firstSliceInputs.empty()) {
      firstSliceInputs.assign(in, in + InputPointers());
    }
    log.push_back("slice " + std::to_string(frames));
    for (int32_t c = 0; c < Layout().outputs; ++c) {
      for (uint32_t i = 0; i < frames; ++i) out[c][i] = outputValue;
    }
  }
  void HandleMessage(const QV::MessageQueueItem& item) override {
    // MIDI items log their status and first data byte; any other item logs its value.
    if (item.Type() == QV::kMessageItemMIDI) {
      log.push_back("midi " + std::to_string(item.Status()) + " " + std::to_string(item.Data1()));
    } else {
      log.push_back("message " + std::to_string(item.Value()));
    }
  }
  void NoteOn(uint8_t ch, uint8_t note, uint8_t vel) override {
    log.push_back("on " + std::to_string(ch) + " " + std::to_string(note) + " " +
                  std::to_string(vel));
  }
  void NoteOff(uint8_t ch, uint8_t note, uint8_t vel) override {
    log.push_back("off " + std::to_string(ch) + " " + std::to_string(note) + " " +
                  std::to_string(vel));
  }
  void ControlChange(uint8_t ch, uint8_t cc, uint8_t value) override {
    log.push_back("cc " + std::to_string(ch) + " " + std::to_string(cc) + " " +
                  std::to_string(value));
  }
  void PitchWheel(uint8_t ch, uint8_t lsb, uint8_t msb) override {
    log.push_back("pw " + std::to_string(ch) + " " + std::to_string(lsb) + " " +
                  std::to_string(msb));
  }
  // Any set of 64200 queues an action for the audio thread.
  int32_t SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                      uint32_t size) override {
    // Every other id goes to the base class, keeping its normal property handling.
    if (id == 64200) {
      Messages().Write(id);
      return 0;
    }
    return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
  }
  int32_t PreSetControlsChunk(hostapi::FourCC, const hostapi::ChunkRecord*) override {
    log.push_back("pre-restore");
    return 0;
  }
  bool SaveExtraState(StateRecordList& records) override {
    // With no extra state, no record is written and false is returned; otherwise the string is
    // stored with its terminator, size() + 1 bytes.
    if (extraState.empty()) return false;
    StateChunk::AddRecord(records, kStateTagCalibrationName, extraState.c_str(),
                          extraState.size() + 1);
    return true;
  }
  void RestoreExtraState(const StateDictionary& dictionary) override {
    const auto it = dictionary.find(kStateTagCalibrationName);
    // A missing record restores an empty string, so tests can tell both cases apart.
    restoredState = it == dictionary.end() ? "" : StringFromCountedBuffer(it->second);
  }
  std::string extraState;
  std::string restoredState;

  // A layout with zero inputs still reports two input pointers.
  int32_t InputPointers() const { return Layout().inputs != 0 ? Layout().inputs : 2; }

 private:
  std::string name_;
};

// One probe type as a host sees it: a descriptor and an effect to create instances from.
class ProbeEffect {
 public:
  explicit ProbeEffect(const ProbeConfig& config, std::string id = "com.quorvel.mirelock.probe")
      : config_(config) {
    // The lambda captures nothing, so it cannot see config_; it reads the shared Current() config,
    // which Create sets right before it builds an instance.
    descriptor_.createParameters = []() -> hostapi::IEffectParameters* {
      return new ProbeModule(Current());
    };
    hostapi::ComponentDescription component;
    component.inputStemFormat = config.inputStem;
    component.outputStemFormat = config.outputStem;
    component.sideChainFields = config.sideChainFields;
    for (int32_t i = 0; i < config.auxStems; ++i) {
      // The first auxiliary stem is named "3/4" and every later one "5/6", all in the output stem
      // format.
      component.auxOutputStems.push_back({i == 0 ? "3/4" : "5/6", config.outputStem});
    }
    component.process = &hostapi::InstrumentParameters::StaticRender;
    descriptor_.components.push_back(component);
    effect_.id = std::move(id);
    effect_.descriptor = &descriptor_;
  }

  std::unique_ptr<host::HostInstance> Create(int32_t maxBlock = 1024) const {
    Current() = config_;  // read by the create procedure
    return std::make_unique<host::HostInstance>(effect_, 48000.0, maxBlock);
  }
  // The cast holds for instances made by Create, whose create procedure builds a ProbeModule.
  static ProbeModule& Module(host::HostInstance& instance) {
    return static_cast<ProbeModule&>(instance.Instance());
  }

 private:
  static ProbeConfig& Current() {
    // A single function-local static shared by every ProbeEffect in the process.
    static ProbeConfig config;
    return config;
  }
  ProbeConfig config_;
  // effect_.descriptor points at this member, so a copy of a ProbeEffect would still point at the
  // original's descriptor.
  host::HostEffectDescriptor descriptor_;
  host::HostEffect effect_;
};

}  // namespace testsupport
