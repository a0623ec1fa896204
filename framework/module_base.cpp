/*
 * Ties one instance's parameter table, scripting service, OSC server and host life cycle together,
 * and answers its properties, state chunks and render road. Construction copies the parameter
 * table and completes the factory presets. Initialize registers the instance once the host accepts
 * it, EffectInit sizes the buffers and makes the Lua state, and Reset re-reads preferences.
 * Shutdown, reached from Uninitialize or the destructor, unregisters the instance and stops OSC
 * and scripting once. Each block, RenderAudio runs the deferred script MIDI, drains the message
 * queue and fills the MIDI-event queue; Render then renders between the MIDI events and passes
 * each event to the scripting service.
 */
#include "framework/module_base.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "framework/audio_thread_output.h"
#include "framework/instance_registry.h"
#include "platform/prefs/prefs.h"

// Shared by every instance: Reset rewrites it from the preference, and ApplyOSCPort adds one
// instance's offset to it. The function-local static is initialised once, on first use.
std::atomic<uint32_t>& OSCBasePort() {
  static std::atomic<uint32_t> port{platform::kDefaultOscBasePort};
  return port;
}

namespace {

// Factory presets are shared by every instance of a module; completing them is serialised.
std::mutex& PresetMutex() {
  static std::mutex mutex;
  return mutex;
}

// Writes the value's own bytes, so for string, table and helper properties the caller receives a
// pointer that the instance or module owns. A larger buffer is fine; a null or smaller one gets an
// error and nothing written.
template <typename T>
int32_t WriteValue(void* out, uint32_t outSize, const T& value) {
  if (out == nullptr || outSize < sizeof(T)) return kErrorInvalidProperty;
  std::memcpy(out, &value, sizeof(T));
  return 0;
}

}  // namespace

// inputPointerCount_ falls back to 2 when the layout declares no inputs, so a module without
// inputs still gets two input pointers, both aimed at the zero buffer.
QvrlMirelockBase::QvrlMirelockBase(const ModuleLayout& layout, FactoryPresetTable* presets,
                                   uint32_t parameterCount,
                                   const ParameterDescription* parameterTable)
    : QvrlAuBase(parameterCount, nullptr),
      table_(parameterTable, parameterTable + parameterCount),
      lua_(this, &midiEventQueue_),
      osc_(this, &lua_),
      layout_(layout),
      inputPointerCount_(layout.inputs != 0 ? layout.inputs : 2),
      presets_(presets) {
  // The Learner's display reads the OSC history as it draws, past the instance's end if need be.
  Share().Keep(osc_.SharedHistory());
  // Never in that mode here; an editor's "Logic" indicator reads it as it draws.
  static constinit const std::atomic<bool> kNotLogicMode{false};
  Share().ShowFlag(kPropertyIsLogicMode, kNotLogicMode);
  // The base keeps its own copy of the table, so the preference below changes only this
  // instance's default and no shared static is written.
  SetParameterTableView(table_.data());
  const int32_t category = layout.interfaceCategoryParameter;
  if (category >= 0 && static_cast<uint32_t>(category) < parameterCount) {
    const int32_t stored = static_cast<int32_t>(platform::ReadPrefDWORD(
        platform::kPrefDefaultInterfaceCategory, platform::kDefaultInterfaceCategory));
    // Only when the category index lies inside the table; a stored 5 becomes a default of 1, and a
    // stored -3 becomes 0.
    table_[category].default_value = static_cast<float>(std::clamp(stored, 0, 1));
  }
  if (presets_ != nullptr) {
    std::lock_guard lock(PresetMutex());
    // Each preset is padded to this module's parameter count. With valueCount 10 and 12
    // parameters, entries 10 and 11 take this instance's defaults, the category preference
    // included.
    for (FactoryPreset& preset : *presets_) {
      preset.values.resize(parameterCount, 0.0f);
      for (uint32_t i = std::min(preset.valueCount, parameterCount); i < parameterCount; ++i) {
        preset.values[i] = table_[i].default_value;
      }
    }
  }
}

QvrlMirelockBase::~QvrlMirelockBase() {
  // Shutdown returns at once once shutDown_ is set, so a destructor after Uninitialize does
  // nothing more.
  Shutdown();
}

void QvrlMirelockBase::Shutdown() {
  if (shutDown_) return;
  shutDown_ = true;
  // Out of the registry first, so no other thread reaches a half-destroyed instance; then the
  // threads and timers, before any member they use goes away.
  InstanceRegistry::Unregister(this);
  osc_.Stop();
  // The scripting service is never made again, so a later Reset's CreateState leaves it closed.
  lua_.Shutdown();
}

hostapi::Result QvrlMirelockBase::EffectInit() {
  const hostapi::Result result = QvrlAuBase::EffectInit();
  int32_t maxBlock = 0;
  // The host's block size is used only when the query succeeds with a positive size; otherwise the
  // sizes that Reset set stay.
  if (Controller() != nullptr && Controller()->GetMaxBlockSize(&maxBlock) == 0 && maxBlock > 0) {
    SetMaxFramesPerSlice(static_cast<uint32_t>(maxBlock));
  }
  // The start-up scripts, their timers and the OSC calls into them reach the parameters: none
  // of them may run before the parameters are complete.
  parametersReady_ = true;
  // CreateState runs once; the Reset that follows keeps the state it made.
  lua_.CreateState();
  return result;
}

hostapi::Result QvrlMirelockBase::Initialize(const hostapi::HostContext& context) {
  const hostapi::Result result = QvrlAuBase::Initialize(context);
  // Reachable by other threads (voice choice, Transfer, the learners, OSC) only once the whole
  // instance is made: the module's own EffectInit has returned too.
  if (result == hostapi::kResultSuccess && !shutDown_) InstanceRegistry::Register(this);
  return result;
}

hostapi::Result QvrlMirelockBase::Uninitialize() {
  // Shutdown runs before the base class uninitialises.
  Shutdown();
  return QvrlAuBase::Uninitialize();
}

hostapi::Result QvrlMirelockBase::ResetProcessing() {
  // A module's Reset also clears what the user gave it beyond its parameters (a calibration, an
  // OSC target); that comes back from the state it would save.
  StateRecordList records;
  SaveExtraState(records);
  const std::vector<uint8_t> saved = StateChunk::Build(records);
  // restarting_ is true only during this Reset, which then takes its early return. If the saved
  // bytes fail to parse, the extra state stays as Reset left it, and success is reported either
  // way.
  restarting_ = true;
  Reset();
  restarting_ = false;
  StateDictionary dictionary;
  if (StateChunk::Parse(dictionary, saved.data(), saved.size())) RestoreExtraState(dictionary);
  return hostapi::kResultSuccess;
}

int32_t QvrlMirelockBase::Reset() {
  // What a module keeps of its settings was cleared with it.
  ReadParametersAgain();
  // The scripts, the OSC server and its listeners run on through a restart.
  if (restarting_) return 0;
  // Keeps at least the current zero buffer size, so a larger size set from EffectInit stays; the
  // queue's Reserve never shrinks.
  SetMaxFramesPerSlice(std::max<uint32_t>(kMinZeroBufferFrames, ZeroBufferFrames()));
  OSCBasePort().store(
      platform::ReadPrefDWORD(platform::kPrefOscBasePort, platform::kDefaultOscBasePort),
      std::memory_order_relaxed);
  // Both come through the instance's own virtual GetProperty. If a query fails, the count stays 0
  // and the table stays null.
  uint32_t count = 0;
  const ParameterDescription* table = nullptr;
  GetProperty(kPropertyParameterCount, 0, 0, &count, sizeof count);
  GetProperty(kPropertyParameterTable, 0, 0, &table, sizeof table);
  lua_.SetParameterTable(count, table);
  // The first reset comes from the module's constructor, before the host parameters exist;
  // EffectInit makes the state then.
  if (parametersReady_) lua_.CreateState();
  osc_.Prepare();
  return 0;
}

void QvrlMirelockBase::Cleanup() {
  osc_.Stop();
}

void QvrlMirelockBase::SetMaxFramesPerSlice(uint32_t frames) {
  // With frames 4096, the zero buffer holds 4096 zeros and the queue 4096 events. The cap of 2^24
  // keeps the count within int32_t. Reserve drops the waiting events.
  zeroBuffer_.assign(std::max(frames, kMinZeroBufferFrames), 0.0f);
  // A busy block may carry an event for every frame; the queue is made here, off the audio
  // thread.
  midiEventQueue_.Reserve(static_cast<int32_t>(std::min<uint32_t>(frames, 1u << 24)));
}

int32_t QvrlMirelockBase::PreSetControlsChunk(hostapi::FourCC, const hostapi::ChunkRecord*) {
  return 0;
}

bool QvrlMirelockBase::PreRender(uint32_t) {
  // A module that returns false skips the whole block, and neither queue is read in it.
  return true;
}
void QvrlMirelockBase::PreSlice(uint32_t) {}
void QvrlMirelockBase::PostRender(uint32_t) {}
void QvrlMirelockBase::ProcessSlice(const float* const*, float* const*, uint32_t) {}
void QvrlMirelockBase::HandleMessage(const QV::MessageQueueItem&) {}
void QvrlMirelockBase::NoteOn(uint8_t, uint8_t, uint8_t) {}
void QvrlMirelockBase::NoteOff(uint8_t, uint8_t, uint8_t) {}
void QvrlMirelockBase::ControlChange(uint8_t, uint8_t, uint8_t) {}
void QvrlMirelockBase::PitchWheel(uint8_t, uint8_t, uint8_t) {}
void QvrlMirelockBase::AddScale(const char*, uint32_t) {}

void QvrlMirelockBase::SetParameterMaxAndOptions(uint32_t parameter, float max,
                                                 std::span<const char* const> options) {
  // Indexes outside the table are ignored. The span is kept rather than copied, so the caller's
  // array must outlive the table's use of it. instanceOptions_ grows to the table size on the
  // first call, and the host's parameter object may be missing.
  if (parameter >= table_.size()) return;
  table_[parameter].max = max;
  table_[parameter].options = options;
  instanceOptions_.resize(table_.size());
  instanceOptions_[parameter] = true;
  if (hostapi::FloatParameter* object = ParameterObject(static_cast<int32_t>(parameter))) {
    object->SetMax(max);
  }
}

int32_t QvrlMirelockBase::GetParameterValueStrings(uint32_t scope, uint32_t parameter,
                                                   CFArray** out) {
  // Parameters given instance options answer with those names; all others use the base's strings.
  if (parameter < instanceOptions_.size() && instanceOptions_[parameter]) {
    return CopyInstanceOptionNames(scope, table_[parameter].options, out);
  }
  return QvrlAuBase::GetParameterValueStrings(scope, parameter, out);
}

bool QvrlMirelockBase::SaveExtraState(StateRecordList&) {
  return false;
}
void QvrlMirelockBase::RestoreExtraState(const StateDictionary&) {}

void QvrlMirelockBase::MrlkLuaMIDIHelper::NoteOn(uint8_t channel, uint8_t note, uint8_t velocity) {
  // The module's hook runs first, then the scripting service's own handling, in the order the
  // render road promises.
  module_->NoteOn(channel, note, velocity);
  LuaMIDIHelper::NoteOn(channel, note, velocity);
}
void QvrlMirelockBase::MrlkLuaMIDIHelper::NoteOff(uint8_t channel, uint8_t note, uint8_t velocity) {
  module_->NoteOff(channel, note, velocity);
  LuaMIDIHelper::NoteOff(channel, note, velocity);
}
void QvrlMirelockBase::MrlkLuaMIDIHelper::ControlChange(uint8_t channel, uint8_t controller,
                                                        uint8_t value) {
  module_->ControlChange(channel, controller, value);
  LuaMIDIHelper::ControlChange(channel, controller, value);
}
void QvrlMirelockBase::MrlkLuaMIDIHelper::PitchWheel(uint8_t channel, uint8_t lsb, uint8_t msb) {
  module_->PitchWheel(channel, lsb, msb);
  LuaMIDIHelper::PitchWheel(channel, lsb, msb);
}

const std::string& QvrlMirelockBase::GetModuleIdentifier() {
  std::call_once(identifierOnce_, [this] {
    std::string name = GetModuleName();
    const std::string product = GetProductName();
    // With product "Pack" and module name "Pack Echo Tap", the prefix leaves " Echo Tap", removing
    // the blanks gives "EchoTap", and the identifier becomes "MREchoTap". The string is built
    // once, and the returned reference stays valid.
    if (name.compare(0, product.size(), product) == 0) name.erase(0, product.size());
    std::erase(name, ' ');
    moduleIdentifier_ = "MR" + name;
  });
  return moduleIdentifier_;
}

std::shared_ptr<EditorShare> QvrlMirelockBase::ShareWithEditor() {
  // The rows are refreshed on each call, so the editor sees maxima and options set since the last
  // call.
  share_->KeepRows(table_, instanceOptions_);
  return share_;
}

int32_t QvrlMirelockBase::OSCPortOffset() const {
  const float v = GetParameterValue(layout_.oscPortParameter);
  if (!(std::fabs(v) < 2.0e9f)) return 0;  // NaN and huge values count as 0
  // Truncates toward zero: 3.9 gives 3 and -3.9 gives -3.
  return static_cast<int32_t>(v);
}

void QvrlMirelockBase::ApplyOSCPort(float value) {
  const int32_t offset =
      std::isfinite(value) ? static_cast<int32_t>(std::clamp(value, -65535.0f, 65535.0f)) : 0;
  if (offset != 0) {
    osc_.SetPort(static_cast<uint32_t>(static_cast<int64_t>(OSCBasePort().load()) + offset));
  } else {
    osc_.SetPort(0);
  }
}

hostapi::Result QvrlMirelockBase::UpdateParameterNormalizedValue(const char* id, double value) {
  const hostapi::Result result = QvrlAuBase::UpdateParameterNormalizedValue(id, value);
  if (result != hostapi::kResultSuccess) return result;
  // Host index 1 is table index 0.
  const int32_t index = Controls().GetParameterIndex(id) - 1;
  if (index < 0) return result;  // "Master Bypass" goes no further
  const float v = GetParameterValue(index);
  if (index == layout_.oscPortParameter) ApplyOSCPort(v);
  // Off the audio thread the update queues and notifies in the ordinary way; from it, the OSC
  // update is queued with the false flag, the learners are only tried, and a failure is posted to
  // the audio-thread output instead of being written directly.
  if (!audioThreadSet_.load(std::memory_order_relaxed)) {
    osc_.QueueUpdate(index, v);
    InstanceRegistry::NotifyLearners(this, index, v);
  } else {
    osc_.QueueUpdate(index, v, false);
    if (!InstanceRegistry::TryNotifyLearners(this, index, v)) {
      constexpr std::string_view kLine =
          "QvrlMirelockBase: registry busy, parameter change not told to the learners\n";
      QV::PostAudioThreadOutput(QV::OutputStream::kError, kLine.data(), kLine.size());
    }
  }
  return result;
}

hostapi::Result QvrlMirelockBase::SetParameterNormalizedValueFromAudioThread(const char* id,
                                                                             double value) {
  // The flag is set only for the duration of the call, so an UpdateParameterNormalizedValue
  // reached within it takes the branch that only tries the learners.
  audioThreadSet_.store(true, std::memory_order_relaxed);
  const hostapi::Result result = SetParameterNormalizedValue(id, value);
  audioThreadSet_.store(false, std::memory_order_relaxed);
  return result;
}

void QvrlMirelockBase::SetParameterValueFromAudioThread(int32_t i, float value) {
  audioThreadSet_.store(true, std::memory_order_relaxed);
  SetParameterValue(i, value);
  audioThreadSet_.store(false, std::memory_order_relaxed);
}

// ---- value texts ----

ValueTextRule QvrlMirelockBase::ValueTextRuleOf(uint32_t parameter) const {
  return parameter < table_.size() ? table_[parameter].valueText : ValueTextRule::kNone;
}

uint32_t QvrlMirelockBase::GetParameterFlags(uint32_t parameter) {
  return ParameterFlagsFor(ValueTextRuleOf(parameter));
}

bool QvrlMirelockBase::GetParameterStringFromValue(ParameterStringFromValue* record) {
  const ValueTextRule rule = ValueTextRuleOf(record->parameter);
  if (rule == ValueTextRule::kNone) return false;
  // The value in the record when given, else the parameter's current value.
  const float value = record->value != nullptr
                          ? *record->value
                          : GetParameterValue(static_cast<int32_t>(record->parameter));
  // The cached text; the property adds the caller's reference.
  const CFRef<CFString> text = CFRef<CFString>::Adopt(OffText(rule, value));
  record->text = text.Get();
  return true;
}

// ---- properties ----

int32_t QvrlMirelockBase::GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                                      uint32_t outSize) {
  switch (id) {
    case kPropertyParameterStringFromValue: {
      if (out == nullptr || outSize < sizeof(ParameterStringFromValue))
        return kErrorInvalidProperty;
      auto* record = static_cast<ParameterStringFromValue*>(out);
      record->text = nullptr;
      if (!GetParameterStringFromValue(record)) return kErrorInvalidParameter;
      // record->text is borrowed from `text`, which releases its reference on leaving scope.
      CFRetain(record->text);  // the caller's reference
      return 0;
    }
    case kPropertyDisplayBlock:
      return WriteValue(out, outSize, GetDisplayBlock());
    case kPropertyProductName:
      return WriteValue(out, outSize, GetProductName());
    case kPropertyModuleName:
      return WriteValue(out, outSize, GetModuleName());
    case kPropertyModuleIdentifier:
      return WriteValue(out, outSize, GetModuleIdentifier().c_str());
    case kPropertyParameterNames: {
      // The names are built once, with blanks removed; the vector lives with the instance, and its
      // address is what gets written.
      std::call_once(namesOnce_, [this] {
        for (const ParameterDescription& d : table_) {
          std::string name = d.name;
          std::erase(name, ' ');
          parameterNames_.push_back(std::move(name));
        }
      });
      const std::vector<std::string>* names = &parameterNames_;
      return WriteValue(out, outSize, names);
    }
    case kPropertyOSCHelper:
      return WriteValue(out, outSize, &osc_);
    case kPropertyParameterCount:
      return WriteValue(out, outSize, ParameterCount());
    case kPropertyOSCPort:
      return WriteValue(out, outSize, OSCPortOffset());
    case kPropertyParameterTable:
      return WriteValue(out, outSize, table_.data());
    case kPropertyGUIScriptName:
      return WriteValue(out, outSize, GetGUIScriptName());
    case kPropertyIsLearner:
    case kPropertyIsLogicMode:
      // Both always read 0 for this base.
      return WriteValue(out, outSize, uint8_t{0});
    default:
      return QvrlAuBase::GetProperty(id, scope, element, out, outSize);
  }
}

int32_t QvrlMirelockBase::GetPropertyInfo(uint32_t id, uint32_t, uint32_t, uint32_t* size,
                                          uint8_t* writable) {
  uint32_t s = 0;
  uint8_t w = 0;
  switch (id) {
    case kPropertyParameterStringFromValue:
      // 24 for the string record, 8 for the pointer properties, 4 for the counts and 1 for the
      // flags. RestartOSC is the only writable one, and GetProperty leaves it to the base.
      s = 24;
      break;
    case kPropertyDisplayBlock:
    case kPropertyProductName:
    case kPropertyModuleName:
    case kPropertyModuleIdentifier:
    case kPropertyParameterNames:
    case kPropertyOSCHelper:
    case kPropertyParameterTable:
    case kPropertyGUIScriptName:
      s = 8;
      break;
    case kPropertyParameterCount:
    case kPropertyOSCPort:
      s = 4;
      break;
    case kPropertyRestartOSC:
      s = 1;
      w = 1;
      break;
    case kPropertyIsLearner:
    case kPropertyIsLogicMode:
      s = 1;
      break;
    default:
      return kErrorInvalidProperty;
  }
  if (size != nullptr) *size = s;
  if (writable != nullptr) *writable = w;
  return 0;
}

int32_t QvrlMirelockBase::SetProperty(uint32_t id, uint32_t scope, uint32_t, const void*,
                                      uint32_t) {
  // Only scope 0; the data sent is ignored.
  if (scope == 0 && id == kPropertyRestartOSC) {
    // Sending the same value again makes the host deliver it, which re-applies the port.
    SetParameterValue(layout_.oscPortParameter, GetParameterValue(layout_.oscPortParameter));
    return 0;
  }
  return kErrorInvalidProperty;
}

// ---- state ----

std::vector<uint8_t> QvrlMirelockBase::BuildStateChunk() {
  StateRecordList records;
  // The instance numbers are recorded only while a learner exists; if the registry lookup does not
  // yield the lock, they are recorded as 0.
  if (InstanceRegistry::AnyLearnerPresent()) {
    uint32_t moduleNumber = 0;
    uint32_t instanceNumber = 0;
    {
      InstanceRegistry::Lock lock = InstanceRegistry::LockAndFind(this);
      if (lock.owns_lock())
        InstanceRegistry::GetInstanceNumbers(this, &moduleNumber, &instanceNumber);
    }
    StateChunk::AddU32Record(records, kStateTagModuleNumber, moduleNumber);
    StateChunk::AddU32Record(records, kStateTagInstanceNumber, instanceNumber);
  }
  SaveExtraState(records);
  return StateChunk::Build(records);
}

hostapi::Result QvrlMirelockBase::GetNumberOfChunks(int32_t* count) const {
  if (count == nullptr) return hostapi::kResultNullArgument;
  *count = 2;
  return 0;
}

hostapi::Result QvrlMirelockBase::GetChunkIDFromIndex(int32_t index, hostapi::FourCC* id) const {
  if (id == nullptr) return hostapi::kResultNullArgument;
  if (index == 1) {
    *id = kStateChunkID;
    return 0;
  }
  return QvrlAuBase::GetChunkIDFromIndex(index, id);
}

hostapi::Result QvrlMirelockBase::GetChunkSize(hostapi::FourCC id, uint32_t* size) {
  if (id != kStateChunkID) return QvrlAuBase::GetChunkSize(id, size);
  if (size == nullptr) return hostapi::kResultNullArgument;
  std::lock_guard lock(chunkMutex_);
  // Kept under chunkMutex_ for the GetChunk that follows.
  measuredChunk_ = BuildStateChunk();
  *size = static_cast<uint32_t>(measuredChunk_.size());
  return 0;
}

hostapi::Result QvrlMirelockBase::GetChunk(hostapi::FourCC id, hostapi::ChunkRecord* chunk) {
  if (id != kStateChunkID) return QvrlAuBase::GetChunk(id, chunk);
  if (chunk == nullptr) return hostapi::kResultNullArgument;
  std::lock_guard lock(chunkMutex_);
  // The bytes measured by the size query are the bytes saved, even if the state moved since.
  if (measuredChunk_.empty()) measuredChunk_ = BuildStateChunk();
  // A short buffer is refused, and the measured bytes stay for a retry.
  if (chunk->data == nullptr || chunk->size < measuredChunk_.size()) {
    return hostapi::kResultInvalidArgument;
  }
  chunk->version = static_cast<int32_t>(kModuleVersion);
  std::memset(chunk->name, 0, sizeof chunk->name);
  std::strncpy(chunk->name, kStateChunkName, sizeof chunk->name - 1);
  chunk->size = static_cast<uint32_t>(measuredChunk_.size());
  std::memcpy(chunk->data, measuredChunk_.data(), measuredChunk_.size());
  // Cleared, so a GetChunk without a size query first builds fresh bytes.
  measuredChunk_.clear();
  return 0;
}

hostapi::Result QvrlMirelockBase::SetChunk(hostapi::FourCC id, const hostapi::ChunkRecord* chunk) {
  if (id == hostapi::kControlsChunkID) {
    // The hook's result is ignored.
    PreSetControlsChunk(id, chunk);
    return QvrlAuBase::SetChunk(id, chunk);
  }
  if (id != kStateChunkID) return QvrlAuBase::SetChunk(id, chunk);
  if (chunk == nullptr) return hostapi::kResultNullArgument;
  StateDictionary dictionary;
  if (!StateChunk::Parse(dictionary, reinterpret_cast<const uint8_t*>(chunk->data), chunk->size)) {
    return 0;  // a damaged chunk is ignored; parameters still come from 'elck'
  }
  // Both start at 0 for the registry.
  uint32_t moduleNumber = 0;
  uint32_t instanceNumber = 0;
  U32FromRecord(dictionary, kStateTagModuleNumber, &moduleNumber);
  U32FromRecord(dictionary, kStateTagInstanceNumber, &instanceNumber);
  InstanceRegistry::SetInstanceNumbers(this, moduleNumber, instanceNumber);
  RestoreExtraState(dictionary);
  return 0;
}

// ---- the render road ----

void QvrlMirelockBase::RenderAudio(hostapi::RenderRecord& record) {
  // A missing or non-positive size gives 0 frames.
  const uint32_t frames = record.bufferSize != nullptr && *record.bufferSize > 0
                              ? static_cast<uint32_t>(*record.bufferSize)
                              : 0;
  uint32_t inFormat = 0;
  uint32_t outFormat = 0;
  if (Controller() != nullptr) {
    Controller()->GetInputStemFormat(&inFormat);
    Controller()->GetOutputStemFormat(&outFormat);
  }
  const int32_t in = hostapi::StemChannelCount(inFormat);
  const int32_t out = hostapi::StemChannelCount(outFormat);
  // When the formats do not match, the block returns with the outputs untouched.
  if (layout_.sideChainInputs == 0 && layout_.inputs != 0 && in != layout_.inputs) return;
  if (layout_.auxOutputStems == 0 && out != layout_.outputs) return;
  // Blocks beyond the zero buffer would read past it; a host must not send them.
  if (frames > ZeroBufferFrames()) return;

  // Read once, so a block renders and is bypassed by the same decision.
  const bool bypass = IsBypassed();
  if (!PreRender(frames)) return;
  // Run first, so that messages held from earlier blocks reach the scripts before this block's.
  lua_.RunDeferredMIDI(record.offline);
  while (const QV::MessageQueueItem* item = messageQueue_.Read()) {
    // Notes that OSC injects reach the note hooks and the Lua handlers here, on this thread,
    // then the module, as the host's MIDI does.
    if (item->Type() == QV::kMessageItemMIDI) {
      // Only note ons and note offs go to the scripting service; every item still reaches
      // HandleMessage.
      if (item->Status() == 0x90) {
        lua_.NoteOn(item->Channel(), item->Data1(), item->Data2());
      } else if (item->Status() == 0x80) {
        lua_.NoteOff(item->Channel(), item->Data1(), item->Data2());
      }
    }
    HandleMessage(*item);
  }
  ReadMIDIInput(record, midiEventQueue_);

  // Every pointer up to the counts is set below; clearing all of them each block cost more than
  // the rest of the road.
  const float* inputs[kMaxInputPointers];
  float* outputs[kMaxOutputPointers];
  const int32_t inputCount = std::min(inputPointerCount_, kMaxInputPointers);
  const int32_t outputCount = std::min(layout_.outputs, kMaxOutputPointers);
  const float* zero = zeroBuffer_.data();
  // A module without inputs reads silence on every input pointer.
  if (layout_.inputs == 0) {
    for (int32_t i = 0; i < inputCount; ++i) inputs[i] = zero;
  } else if (layout_.sideChainInputs == 0) {
    for (int32_t i = 0; i < inputCount; ++i) inputs[i] = record.inputs[i];
  } else {
    // Example with two side-chain fields and six pointers: inputs 2 and 3 take the host inputs
    // named by fields 1 and 2, or silence when a field is 0, and inputs 4 and 5 are silence.
    inputs[0] = record.inputs[0];
    inputs[1] = record.inputs[1];
    const int32_t fields = std::min(layout_.sideChainInputs, hostapi::kMaxSideChainInputs);
    for (int32_t k = 1; k <= fields && 1 + k < inputCount; ++k) {
      const int32_t* field = record.sideChainFields[k - 1];
      inputs[1 + k] = (field != nullptr && *field != 0) ? record.inputs[*field] : zero;
    }
    for (int32_t i = 2 + fields; i < inputCount; ++i) inputs[i] = zero;
  }
  for (int32_t i = 0; i < outputCount; ++i) outputs[i] = record.outputs[i];

  Render(inputs, outputs, frames);

  // memmove, since a host output may be the same buffer as its input; outputs past the input count
  // get silence.
  if (bypass) {
    for (int32_t i = 0; i < outputCount; ++i) {
      const float* source = i < in ? record.inputs[i] : zero;
      std::memmove(record.outputs[i], source, frames * sizeof(float));
    }
  }
  PostRender(frames);
}

// Renders up to each event's time, then hands the event over. Example with 256 frames and events
// at 0, 100, 100 and 300: the first is handled at once, frames 0-99 render before the second, the
// third follows with no slice, and 156 frames render before the fourth. With 0 frames the loop
// never runs, and events stay queued.
void QvrlMirelockBase::Render(const float** inputs, float** outputs, uint32_t frames) {
  uint32_t position = 0;
  uint32_t remaining = frames;
  const int32_t inputCount = std::min(inputPointerCount_, kMaxInputPointers);
  const int32_t outputCount = std::min(layout_.outputs, kMaxOutputPointers);
  while (remaining > 0) {
    const QV::MessageQueueItem* item = midiEventQueue_.Read();
    uint32_t slice = remaining;
    if (item != nullptr) {
      const uint32_t t = item->SampleTime();
      if (t <= position) {
        slice = 0;
      } else {
        slice = std::min(t - position, remaining);
        position = t;
      }
    }
    if (slice > 0) {
      PreSlice(slice);
      // The module sees the entries as constants, so it needs no copy of its own to work on.
      ProcessSlice(inputs, outputs, slice);
      remaining -= slice;
      // After the last slice nobody reads the arrays again.
      if (remaining > 0) {
        for (int32_t i = 0; i < inputCount; ++i) inputs[i] += slice;
        for (int32_t i = 0; i < outputCount; ++i) outputs[i] += slice;
      }
    }
    // An event due past the block is handled after its last frame; events not read stay for the
    // next block.
    if (item != nullptr) lua_.HandleMIDIMessage(*item);
  }
}
