// The common base of the twenty modules: owns the scripting service, the OSC server, the two
// queues, the zero buffer and the display block; runs the render road, answers the base
// properties and serves the state chunks. A module overrides the ordered set of operations below.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "framework/au_base.h"
#include "framework/audio_thread_output.h"
#include "framework/display_block.h"
#include "framework/factory_preset.h"
#include "framework/lua_midi_helper.h"
#include "framework/message_queue.h"
#include "framework/osc_helper.h"
#include "framework/state_chunk.h"

inline constexpr hostapi::FourCC kStateChunkID = hostapi::MakeFourCC("Chnk");
inline constexpr const char* kStateChunkName = "Chunky Chunk";
inline constexpr uint32_t kModuleVersion = 0x20601;
inline constexpr uint32_t kMinZeroBufferFrames = 1024;
inline constexpr int32_t kMaxInputPointers = 16;
inline constexpr int32_t kMaxOutputPointers = 16;

// The channel layout and indices a module hands its base.
struct ModuleLayout {
  int32_t inputs;   // side-chain inputs included
  int32_t outputs;  // aux stems included
  int32_t sideChainInputs;
  int32_t auxOutputStems;
  int32_t oscPortParameter;
  int32_t interfaceCategoryParameter;  // -1: none
};

// The OSC base port of the process ("OSC Base Port", read at every reset).
std::atomic<uint32_t>& OSCBasePort();

class QvrlMirelockBase : public QvrlAuBase {
 public:
  QvrlMirelockBase(const ModuleLayout& layout, FactoryPresetTable* presets, uint32_t parameterCount,
                   const ParameterDescription* parameterTable);
  ~QvrlMirelockBase() override;

  // ---- host calls ----
  // Enters the instance in the registry once EffectInit, the module's own included, is done;
  // Uninitialize takes it out again before anything is torn down.
  hostapi::Result Initialize(const hostapi::HostContext& context) final;
  hostapi::Result Uninitialize() override;
  hostapi::Result UpdateParameterNormalizedValue(const char* id, double value) override;
  hostapi::Result SetParameterNormalizedValueFromAudioThread(const char* id, double value) override;
  // The module's Reset, keeping the running services and what SaveExtraState saves.
  hostapi::Result ResetProcessing() override;
  hostapi::Result GetNumberOfChunks(int32_t* count) const override;
  hostapi::Result GetChunkIDFromIndex(int32_t index, hostapi::FourCC* id) const override;
  hostapi::Result GetChunkSize(hostapi::FourCC id, uint32_t* size) override;
  hostapi::Result GetChunk(hostapi::FourCC id, hostapi::ChunkRecord* chunk) override;
  hostapi::Result SetChunk(hostapi::FourCC id, const hostapi::ChunkRecord* chunk) override;
  void RenderAudio(hostapi::RenderRecord& record) override;

  // ---- the module interface, in order ----
  virtual ModuleDisplayBlock* GetDisplayBlock() { return &Share().Display(); }
  int32_t GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                      uint32_t outSize) override;
  int32_t GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                          uint8_t* writable) override;
  int32_t SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                      uint32_t size) override;
  int32_t GetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out) override;
  virtual int32_t Reset();
  virtual void Cleanup();
  virtual uint32_t GetVersion() const { return kModuleVersion; }
  virtual void SetMaxFramesPerSlice(uint32_t frames);
  virtual int32_t PreSetControlsChunk(hostapi::FourCC id, const hostapi::ChunkRecord* chunk);
  virtual bool PreRender(uint32_t frames);
  virtual void PreSlice(uint32_t frames);
  virtual void PostRender(uint32_t frames);
  virtual void Render(const float** inputs, float** outputs, uint32_t frames);
  virtual void ProcessSlice(const float* const* inputs, float* const* outputs, uint32_t frames);
  virtual void HandleMessage(const QV::MessageQueueItem& item);
  virtual void NoteOn(uint8_t channel, uint8_t note, uint8_t velocity);
  virtual void NoteOff(uint8_t channel, uint8_t note, uint8_t velocity);
  virtual void ControlChange(uint8_t channel, uint8_t controller, uint8_t value);
  virtual void PitchWheel(uint8_t channel, uint8_t lsb, uint8_t msb);
  virtual void AddScale(const char* name, uint32_t mask);
  // Both answer from the value-text rule of the parameter's table row.
  virtual uint32_t GetParameterFlags(uint32_t parameter);
  using QvrlAuBase::GetParameterStringFromValue;
  // Sets record->text under the rule for the record's value, or for the current value when the
  // record gives none, and answers true; false for a parameter without a rule.
  virtual bool GetParameterStringFromValue(ParameterStringFromValue* record);
  virtual const char* GetProductName() const { return "Mirelock"; }
  virtual const char* GetModuleName() const = 0;
  virtual const char* GetGUIScriptName() const = 0;
  virtual bool SaveExtraState(StateRecordList& records);
  virtual void RestoreExtraState(const StateDictionary& dictionary);

  // ---- for the services and the modules ----
  // "MR" and the module name after the product name, blanks left out (MRLFO).
  const std::string& GetModuleIdentifier();
  // The "OSC Port Offset" value, truncated; how scripts name other instances.
  int32_t OSCPortOffset() const;
  QV::MessageQueue& Messages() { return messageQueue_; }
  QV::MessageQueue& MidiEvents() { return midiEventQueue_; }
  QV::LuaMIDIHelper& LuaMIDI() { return lua_; }
  QV::OSCHelper& OSC() { return osc_; }
  const ModuleLayout& Layout() const { return layout_; }
  const float* ZeroBuffer() const { return zeroBuffer_.data(); }
  uint32_t ZeroBufferFrames() const { return static_cast<uint32_t>(zeroBuffer_.size()); }
  const FactoryPresetTable* Presets() const { return presets_; }
  // For an editor: what it reads while it draws, held for as long as it reads it.
  std::shared_ptr<EditorShare> ShareWithEditor();
  // The state chunk's payload as it would be saved now.
  std::vector<uint8_t> BuildStateChunk();
  // Sets a parameter from the audio thread (a module writing its own parameters): the change
  // comes back through UpdateParameterNormalizedValue, whose notifications then never wait for
  // a lock; one that would is dropped with a line on standard error (through the audio thread's
  // output ring). Allocates nothing.
  void SetParameterValueFromAudioThread(int32_t i, float value);

 protected:
  // Changes this instance's row and its host parameter's maximum while the instance initialises
  // (for a range that follows what the instance's scripts declared). The names must live as long
  // as the instance; they are served without the process-wide cache of the static tables' names.
  void SetParameterMaxAndOptions(uint32_t parameter, float max,
                                 std::span<const char* const> options);

 protected:
  hostapi::Result EffectInit() override;

 private:
  // The hooks 69 to 72 run before the Lua handlers.
  class MrlkLuaMIDIHelper : public QV::LuaMIDIHelper {
   public:
    MrlkLuaMIDIHelper(QvrlMirelockBase* owner, QV::MessageQueue* queue)
        : LuaMIDIHelper(owner, queue), module_(owner) {}
    void NoteOn(uint8_t channel, uint8_t note, uint8_t velocity) override;
    void NoteOff(uint8_t channel, uint8_t note, uint8_t velocity) override;
    void ControlChange(uint8_t channel, uint8_t controller, uint8_t value) override;
    void PitchWheel(uint8_t channel, uint8_t lsb, uint8_t msb) override;

   private:
    QvrlMirelockBase* module_;
  };

  void ApplyOSCPort(float value);
  void Shutdown();
  ValueTextRule ValueTextRuleOf(uint32_t parameter) const;

  // First, so that it goes last: what the services below print on the way out is written.
  QV::AudioThreadOutputWriter outputWriter_;
  std::vector<ParameterDescription> table_;  // this instance's copy (defaults may differ)
  std::vector<bool> instanceOptions_;        // rows whose names SetParameterMaxAndOptions gave
  MrlkLuaMIDIHelper lua_;
  QV::OSCHelper osc_;
  // Written and read on the audio thread; sized for the largest block when that is known.
  QV::MessageQueue midiEventQueue_{QV::QueueWriters::kReader, QV::kMinMIDIEvents,
                                   QV::kMaxMIDISysExBytes, QV::kMIDISysExRingBytes};
  QV::MessageQueue messageQueue_{QV::QueueWriters::kShared};
  ModuleLayout layout_;
  int32_t inputPointerCount_;
  FactoryPresetTable* presets_;
  std::vector<float> zeroBuffer_;

  std::once_flag identifierOnce_;
  std::string moduleIdentifier_;
  std::once_flag namesOnce_;
  std::vector<std::string> parameterNames_;

  std::mutex chunkMutex_;
  std::vector<uint8_t> measuredChunk_;  // 'Chnk' bytes of the last size query
  bool shutDown_ = false;
  bool parametersReady_ = false;  // set once EffectInit has made the host parameters
  bool restarting_ = false;       // in ResetProcessing: the base part of Reset keeps its services
  std::atomic<bool> audioThreadSet_{false};
};
