// The plug-in object in the AudioUnit manner on top of the host interface: parameters from a
// static table, numbered properties with listeners, and host MIDI turned into timestamped queue
// items. Knows nothing of modules, OSC or Lua.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "framework/cf_types.h"
#include "framework/editor_share.h"
#include "framework/message_queue.h"
#include "framework/parameters.h"
#include "platform/hostapi/instrument.h"

class QvrlAuBase;

// AudioUnit-style property ids (the system's own from 64001).
enum PropertyId : uint32_t {
  kPropertySampleRate = 2,
  kPropertyParameterValueStrings = 16,
  kPropertyParameterStringFromValue = 33,
  kPropertyDisplayBlock = 64001,
  kPropertyProductName = 64002,
  kPropertyModuleName = 64003,
  kPropertyModuleIdentifier = 64004,
  kPropertyParameterNames = 64005,
  kPropertyOSCHelper = 64006,
  kPropertyParameterCount = 64007,
  kPropertyRestartOSC = 64008,
  kPropertyOSCPort = 64009,
  kPropertyParameterTable = 64010,
  kPropertyGUIScriptName = 64011,
  kPropertyIsLearner = 64013,
  kPropertyEnvelopeLayout = 64015,
  kPropertyCalibrationTable = 64016,
  kPropertyCalibrationValid = 64017,
  kPropertyCalibrationSize = 64018,
  kPropertyPolyRole = 64019,
  kPropertyCalibrationTime = 64020,
  kPropertyCalibrationHandover = 64021,
  kPropertyCreateKavlanCalibration = 64090,
  kPropertyCreatePellowCalibration = 64091,
  kPropertyCalibrateVoltsPerOctave = 64092,
  kPropertyCalibrateHzPerVolt = 64093,
  kPropertyPanic = 64094,
  kPropertyMIDIDestination = 64100,
  kPropertyOSCTarget = 64110,
  kPropertyOSCPath1 = 64111,
  kPropertyOSCPath2 = 64112,
  kPropertyQuantizerCalibration = 64120,
  kPropertyCalibrationName = 64121,
  kPropertyLearnActive = 64130,
  kPropertyRemoveMapping = 64131,
  kPropertyRemoveAllMappings = 64132,
  kPropertyCopyLongOSCPath = 64133,
  kPropertyCopyCompactOSCPath = 64134,
  kPropertyCopyShortOSCPath = 64135,
  kPropertyIsLogicMode = 64140,
  kPropertyStepValuesLeft = 64150,
  kPropertyStepValuesRight = 64151,
  kPropertyRegisterEdit = 64152,
  kPropertyDACBitsLeft = 64153,
  kPropertyDACBitsRight = 64154,
};

// The record of property 33: the module fills `text` (a new reference) for values it names.
struct ParameterStringFromValue {
  uint32_t parameter = 0;        // module index
  const float* value = nullptr;  // null: the current value
  CFString* text = nullptr;
};

using PropertyListenerProc = void (*)(void* userData, QvrlAuBase* plugin, uint32_t id,
                                      uint32_t scope, uint32_t element);

struct PropertyListener {
  uint32_t id;
  PropertyListenerProc callback;
  void* userData;
};

// Longest SysEx the intake collects; longer ones are dropped whole.
inline constexpr size_t kMaxSysExIntake = QV::kMaxMIDISysExBytes;

class QvrlAuBase : public hostapi::InstrumentParameters {
 public:
  QvrlAuBase(uint32_t parameterCount, const ParameterDescription* parameterTable);
  ~QvrlAuBase() override;

  // ---- module interface (the base answers) ----
  // The option names of the parameter's table row (see CopyOptionNames).
  virtual int32_t GetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out);
  // `outSize` is the room at `out`; nothing is written past it.
  virtual int32_t GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                              uint32_t outSize);
  virtual int32_t GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                                  uint8_t* writable);
  virtual int32_t SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                              uint32_t size);
  int32_t AddPropertyListener(uint32_t id, PropertyListenerProc callback, void* userData);
  // Every registration of the callback for `id`, whatever its user data. Both removals return
  // only once calls into the removed listeners that other threads have under way have ended,
  // so that the listener's owner may be freed then; a listener may remove itself.
  int32_t RemovePropertyListener(uint32_t id, PropertyListenerProc callback);
  // Only the registrations with this user data, so that one listener of many sharing a callback
  // can go.
  int32_t RemovePropertyListener(uint32_t id, PropertyListenerProc callback, void* userData);

  // Gets with scope 0; property 16 goes to the option names and always answers 0.
  int32_t QueryProperty(uint32_t id, uint32_t element, void* out, uint32_t outSize);
  // The only setter that notifies: listeners of `id` are told after a successful set, without
  // the listener lock held (they may add and remove listeners); one removed meanwhile is not.
  int32_t SetPropertyAndNotify(uint32_t id, const void* data, uint32_t size);

  // Reads this block's host MIDI into the queue (audio thread).
  void ReadMIDIInput(const hostapi::RenderRecord& record, QV::MessageQueue& queue) {
    const hostapi::MidiNodeBuffer* node = record.inputMidi;
    if (node != nullptr && node->packets != nullptr && node->count > 0)
      ReadMIDIPackets(*node, queue);
  }

  float GetSampleRate() const;
  uint32_t ParameterCount() const { return parameterCount_; }
  const ParameterDescription* ParameterTable() const { return parameterTable_; }

  // Module parameter i is host parameter i + 1; -1 is "Master Bypass".
  float GetParameterValue(int32_t i) const;
  void SetParameterValue(int32_t i, float value);
  void GetParameterValueText(int32_t i, char out[kParameterValueTextSize]);
  // Text for a given value rather than the current one.
  void GetParameterValueTextFor(int32_t i, float value, char out[kParameterValueTextSize]);
  const char* GetParameterUnitText(int32_t i) const;
  bool IsBypassed() const { return bypass_ != nullptr && bypass_->GetValue(); }
  hostapi::FloatParameter* ParameterObject(int32_t i) const;
  // What the instance shares with its editors; the parameter values live there.
  EditorShare& Share() { return *share_; }
  // For the one reader of a module's settings on the audio thread: true when a parameter value
  // or the sample rate may have changed since the last call that answered true, and on the first
  // call after ReadParametersAgain(). Settings are then read when they change, not every block.
  // Inline, as every block of most modules asks it.
  bool ParametersChanged() {
    // The count first: a change that lands after it is read again next time.
    const uint32_t count = Controls().ChangeCount();
    const float rate = GetSampleRate();
    // A plain load on the steady path: an exchange, a locked instruction, cost more than the rest.
    const bool seen = parametersSeen_.load(std::memory_order_relaxed);
    if (seen && count == seenChangeCount_ && rate == seenSampleRate_) return false;
    if (!seen) parametersSeen_.store(true, std::memory_order_relaxed);
    seenChangeCount_ = count;
    seenSampleRate_ = rate;
    return true;
  }
  // Any thread (a host's reset beside rendering).
  void ReadParametersAgain() { parametersSeen_.store(false, std::memory_order_relaxed); }
  // ParametersChanged(), and when it answers true, module parameter i into values[i] for every
  // i of `values`.
  bool ReadParametersIfChanged(std::span<float> values) {
    if (!ParametersChanged()) return false;
    ReadParameters(values);
    return true;
  }

  // Host display of the module's own texts and option names.
  hostapi::Result GetParameterStringFromValue(const char* id, double plain,
                                              std::string* text) const override;
  hostapi::Result GetParameterInfo(const char* id, hostapi::ParameterInfo* info) const override;

 protected:
  hostapi::Result EffectInit() override;
  // For a base that keeps its own copy of the table; before EffectInit.
  void SetParameterTableView(const ParameterDescription* table) { parameterTable_ = table; }

 private:
  void ReadParameters(std::span<float> values) const;
  void ReadMIDIPackets(const hostapi::MidiNodeBuffer& node, QV::MessageQueue& queue);
  uint32_t parameterCount_;
  const ParameterDescription* parameterTable_;

 protected:
  // Editors keep it past the instance's end.
  std::shared_ptr<EditorShare> share_;

 private:
  hostapi::BoolParameter* bypass_ = nullptr;
  std::vector<hostapi::FloatParameter*> parameters_;  // by module index; fixed after EffectInit
  std::atomic<bool> parametersSeen_{false};
  uint32_t seenChangeCount_ = 0;
  float seenSampleRate_ = 0.0f;

  // A call into a listener, with the thread that makes it.
  struct ListenerCall {
    PropertyListener listener;
    std::thread::id thread;
  };
  // Removes the matching listeners, then waits for the calls into them on other threads.
  template <typename Match>
  void RemoveListenersAndWait(Match match);
  // Takes the calling thread's call into the listener off the record.
  void EndListenerCall(const PropertyListener& listener);

  std::mutex listenerMutex_;
  std::condition_variable listenerCallEnded_;
  std::vector<PropertyListener> listeners_;
  std::vector<ListenerCall> listenerCalls_;  // under way

  bool inSysEx_ = false;
  bool sysExOverflow_ = false;
  std::vector<uint8_t> sysEx_;  // reserved once; never grows on the audio thread
};
