// The host interface: what a host implements for a plug-in (collection, descriptors, controller,
// transport, automation) and what a plug-in instance implements for its host (effect parameters,
// editor). Both sides are built with the same compiler, so plain C++ interfaces cross the boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/hostapi/types.h"

namespace hostapi {

class IEffectParameters;
class IEffectGUI;

// ---- Description ------------------------------------------------------------------------------

enum class MidiNodeKind : uint8_t { kGlobal, kInput, kTransport };

struct MidiNodeDescription {
  MidiNodeKind kind = MidiNodeKind::kInput;
  std::string name;
  uint32_t mask = 0xFFFF;  // channel mask (input) or event mask (global)
};

struct AuxStemDescription {
  std::string name;
  uint32_t format = kStemFormatMono;
};

struct RenderRecord;
// The process procedure a component registers; the host calls it once per block.
using ProcessProc = void (*)(IEffectParameters& instance, RenderRecord& record);

// One processing component of an effect, as the instrument description builds it.
struct ComponentDescription {
  std::vector<MidiNodeDescription> midiNodes;
  uint32_t inputStemFormat = kStemFormatMono;
  uint32_t outputStemFormat = kStemFormatMono;
  int32_t sideChainFields = 0;  // at most kMaxSideChainInputs
  std::vector<AuxStemDescription> auxOutputStems;
  int32_t meterCount = 0;
  bool canBypass = true;
  bool multiMono = true;
  bool hostGeneratedGUI = false;
  FourCC manufacturerID = 0;
  FourCC productID = 0;
  FourCC pluginID = 0;
  ProcessProc process = nullptr;
};

// Procedure slots of an effect descriptor.
enum class ProcPtrSlot : int32_t { kEffectParameters = 0, kEffectGUI = 1 };
using CreateEffectParametersProc = IEffectParameters* (*)();
using CreateEffectGUIProc = IEffectGUI* (*)();
using GenericProc = void (*)();

class IEffectDescriptor {
 public:
  virtual ~IEffectDescriptor() = default;
  virtual Result AddName(const char* name) = 0;
  virtual Result AddCategory(uint32_t category) = 0;
  virtual Result AddComponent(const ComponentDescription& component) = 0;
  virtual Result AddProcPtr(GenericProc proc, ProcPtrSlot slot) = 0;
};

class ICollection {
 public:
  virtual ~ICollection() = default;
  // The collection owns the descriptor; null when the host cannot make one.
  virtual IEffectDescriptor* NewDescriptor() = 0;
  virtual Result AddEffect(const char* effectID, IEffectDescriptor* descriptor) = 0;
  virtual Result SetManufacturerName(const char* name) = 0;
  virtual Result AddPackageName(const char* name) = 0;
  virtual Result SetPackageVersion(uint32_t version) = 0;
};

// The one symbol a plug-in file exports: it describes its effects into the host's collection.
using EntryProc = Result (*)(ICollection* collection);
inline constexpr const char* kEntrySymbol = "HostapiGetEffectDescriptions";

// ---- Host services an instance uses -----------------------------------------------------------

class IController {
 public:
  virtual ~IController() = default;
  virtual Result GetSampleRate(float* rate) const = 0;
  virtual Result GetInputStemFormat(uint32_t* format) const = 0;
  virtual Result GetOutputStemFormat(uint32_t* format) const = 0;
  virtual Result GetMaxBlockSize(int32_t* frames) const = 0;
};

inline constexpr int64_t kTicksPerQuarter = 960000;

class ITransport {
 public:
  virtual ~ITransport() = default;
  virtual Result IsTransportPlaying(bool* playing) const = 0;
  virtual Result GetCurrentTempo(double* bpm) const = 0;
  virtual Result GetCurrentNativeSampleLocation(int64_t* sample) const = 0;
  virtual Result GetCustomTickPosition(int64_t* ticks, int64_t sampleLocation) const = 0;
  virtual Result GetCurrentMeter(int32_t* numerator, int32_t* denominator) const = 0;
  virtual Result GetCurrentLoopPosition(bool* looping, int64_t* startTick,
                                        int64_t* endTick) const = 0;
  virtual Result GetBarBeatPosition(int32_t* bars, int32_t* beats, int64_t* displayTicks,
                                    int64_t sampleLocation) const = 0;
};

// Parameter changes go to the host as requests; the host answers each set request by calling the
// instance's UpdateParameterNormalizedValue synchronously, on the requesting thread.
class IAutomationDelegate {
 public:
  virtual ~IAutomationDelegate() = default;
  virtual Result RegisterParameter(const char* id) = 0;
  virtual Result PostSetValueRequest(const char* id, double normalized) = 0;
  virtual Result PostTouchRequest(const char* id) = 0;
  virtual Result PostReleaseRequest(const char* id) = 0;
};

// What the host hands an instance when it initialises it; any pointer may be null.
struct HostContext {
  IController* controller = nullptr;
  ITransport* transport = nullptr;
  IAutomationDelegate* automation = nullptr;
};

// ---- Rendering --------------------------------------------------------------------------------

struct MidiPacket {
  uint32_t timestamp = 0;  // frame offset in the block
  uint32_t length = 0;
  uint8_t data[4] = {};
  uint8_t immediate = 0;
};

struct MidiNodeBuffer {
  const MidiPacket* packets = nullptr;
  uint32_t count = 0;
};

// One block. Side-chain fields hold host input channel indices into `inputs` (0 = unconnected).
struct RenderRecord {
  float* const* inputs = nullptr;
  float* const* outputs = nullptr;
  int32_t* sideChainFields[kMaxSideChainInputs] = {};
  int32_t* bufferSize = nullptr;
  const MidiNodeBuffer* inputMidi = nullptr;
  // The host renders faster than real time (an export, a bounce): the instance may wait for its
  // own threads rather than leave work for a later block.
  bool offline = false;
};

// ---- Chunks -----------------------------------------------------------------------------------

// The host supplies `data` with room for the size the instance reported for this chunk.
struct ChunkRecord {
  int32_t version = 0;
  char name[32] = {};
  uint32_t size = 0;
  std::byte* data = nullptr;
};

// ---- The instance -----------------------------------------------------------------------------

// What values a parameter takes, for hosts that show integers and switches as such.
enum class ParameterKind : uint8_t { kReal, kInteger, kToggle };

// What a host can show about a parameter.
struct ParameterInfo {
  std::string name;
  std::string unitText;  // may be empty
  double minValue = 0;   // plain values
  double maxValue = 1;
  double defaultValue = 0;
  uint32_t steps = 0;                     // 0: continuous
  std::vector<std::string> valueStrings;  // names of the values min, min+1, ... when it has them
  ParameterKind kind = ParameterKind::kReal;
};

class IEffectParameters {
 public:
  virtual ~IEffectParameters() = default;
  virtual Result Initialize(const HostContext& context) = 0;
  // The host calls it before it deletes the instance, also after a failed Initialize.
  virtual Result Uninitialize() = 0;

  virtual Result GetNumberOfParameters(int32_t* count) const = 0;
  virtual Result GetParameterIndex(const char* id, int32_t* index) const = 0;
  virtual Result GetParameterIDFromIndex(int32_t index, std::string* id) const = 0;
  virtual Result GetParameterName(const char* id, std::string* name) const = 0;
  virtual Result GetParameterNormalizedValue(const char* id, double* value) const = 0;
  virtual Result GetParameterValueString(const char* id, std::string* text) const = 0;
  virtual Result GetParameterStringFromValue(const char* id, double plain,
                                             std::string* text) const = 0;
  virtual Result GetParameterInfo(const char* id, ParameterInfo* info) const = 0;
  // A request, as from host automation: ends in UpdateParameterNormalizedValue.
  virtual Result SetParameterNormalizedValue(const char* id, double value) = 0;
  // The same request made on the audio thread (a host applying its control values while it
  // renders): what the instance does with the change must not wait there.
  virtual Result SetParameterNormalizedValueFromAudioThread(const char* id, double value) {
    return SetParameterNormalizedValue(id, value);
  }
  // The host delivering a changed (or re-sent) value.
  virtual Result UpdateParameterNormalizedValue(const char* id, double value) = 0;
  // The host starts rendering again after a pause (an LV2 host's activate after deactivate):
  // the instance forgets its signal history and goes on as a new one would, keeping its
  // parameters and saved state. Never while a block renders.
  virtual Result ResetProcessing() { return kResultSuccess; }

  virtual Result GetNumberOfChunks(int32_t* count) const = 0;
  virtual Result GetChunkIDFromIndex(int32_t index, FourCC* id) const = 0;
  virtual Result GetChunkSize(FourCC id, uint32_t* size) = 0;
  virtual Result GetChunk(FourCC id, ChunkRecord* chunk) = 0;
  virtual Result SetChunk(FourCC id, const ChunkRecord* chunk) = 0;
};

// ---- Editor ----------------------------------------------------------------------------------

// What kind of native window a view container holds.
enum class ViewContainerType : int32_t { kNone = 0, kX11Window = 3 };

// The host's place for an editor: a native window of the host's that the editor opens its own
// window into. Host user-interface thread.
class IViewContainer {
 public:
  virtual ~IViewContainer() = default;
  virtual ViewContainerType GetType() const = 0;
  // The X window id (kX11Window); 0 for none.
  virtual uint64_t GetNativeWindow() const = 0;
  // The X display the window lives on, so that the editor can open a connection of its own.
  virtual std::string GetDisplayName() const = 0;
  // The editor's size changed: the host resizes its window around it.
  virtual Result SetViewSize(int32_t width, int32_t height) = 0;
};

// A picture of the editor: RGBA, rows from the top.
struct FrameImage {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> rgba;
};

// An instance's editor, made by the descriptor's kEffectGUI procedure and deleted by the host.
// Every call comes on the host's user-interface thread.
class IEffectGUI {
 public:
  virtual ~IEffectGUI() = default;
  // The instance the editor shows; it must outlive the editor.
  virtual Result Initialize(IEffectParameters* instance) = 0;
  // With a container the editor opens into it; with none it closes. The host may attach and
  // detach repeatedly, and must detach before it deletes the editor or the container.
  virtual Result SetViewContainer(IViewContainer* container) = 0;
  // The editor's size; untouched while no editor is open.
  virtual Result GetViewSize(float* width, float* height) const = 0;
  // Called often (every few milliseconds): the editor handles its window's pending input.
  virtual Result TimerWakeup() = 0;
  // The next frame the editor draws (screenshots); false when none comes in time or no editor
  // is open.
  virtual bool CaptureFrame(FrameImage* out, int32_t timeoutMilliseconds) = 0;
  // Frames drawn since the editor opened (0 while none is open): a host that keeps its signal
  // from running ahead of the pictures watches it.
  virtual uint64_t FramesDrawn() const = 0;
};

}  // namespace hostapi
