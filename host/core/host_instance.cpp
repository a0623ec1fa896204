/*
 * Hosts one effect instance. The constructor takes the first component, derives its channel
 * layout, creates the instance through createParameters, and initialises it with this object as
 * controller, transport and automation host. Render cuts a signal into blocks and hands each block
 * its share of the time-sorted MIDI through RenderBlock. RenderBlock calls the component's process
 * procedure and then advances the transport position. The transport callbacks answer from
 * transport_, samplePosition_ and sampleFraction_. SetPositionQuarters converts at the current
 * tempo, so SetTransport should come first. Parameters and state go through the instance's
 * parameter and chunk calls, and the destructor uninitialises the instance.
 */
#include "host/core/host_instance.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/hostapi/byte_io.h"

namespace host {

using hostapi::Result;

namespace {

// State file: magic, format version, effect id, then every chunk (id, version, name, data).
constexpr char kStateMagic[8] = {'M', 'R', 'L', 'K', 'S', 'T', 'A', 'T'};
// LoadState accepts only files carrying this version.
constexpr uint32_t kStateFormatVersion = 1;

// A whole note is four quarters; GetBarBeatPosition divides it by the meter denominator to get a
// beat's length.
constexpr int64_t kTicksPerWholeNote = 4 * hostapi::kTicksPerQuarter;

// Rounds toward negative infinity, so FloorDiv(-1, 4) is -1 where -1 / 4 is 0. A tick before zero
// therefore falls in the bar before the first one.
int64_t FloorDiv(int64_t a, int64_t b) {
  const int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

std::string ChunkText(hostapi::FourCC id) {
  return std::string("'") + hostapi::FourCCToText(id).text + "'";
}

}  // namespace

// "%g" gives 120 for 120.0 and 0.5 for 0.5, with at most six significant digits.
std::string PlainText(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Side chains are clamped to 0 through kMaxSideChainInputs so indexing sideChainFields_ stays
// inside the array. Aux outputs add up the channels of every aux stem.
ChannelLayout LayoutOf(const hostapi::ComponentDescription& component) {
  ChannelLayout layout;
  layout.mainInputs = hostapi::StemChannelCount(component.inputStemFormat);
  layout.sideChains = std::clamp(component.sideChainFields, 0, hostapi::kMaxSideChainInputs);
  layout.mainOutputs = hostapi::StemChannelCount(component.outputStemFormat);
  for (const hostapi::AuxStemDescription& stem : component.auxOutputStems) {
    layout.auxOutputs += hostapi::StemChannelCount(stem.format);
  }
  return layout;
}

HostInstance::HostInstance(const HostEffect& effect, double sampleRate, int32_t maxBlockSize)
    : effect_(effect), sampleRate_(sampleRate), maxBlockSize_(maxBlockSize) {
  // Written as a negation so that NaN fails too, along with zero, negatives and infinity.
  if (!(sampleRate > 0) || !std::isfinite(sampleRate)) {
    throw std::invalid_argument("the sample rate must be positive");
  }
  if (maxBlockSize < 1) throw std::invalid_argument("the maximum block size must be at least 1");
  if (effect.descriptor == nullptr || effect.descriptor->components.empty()) {
    throw std::runtime_error("module " + effect.id + " has no component");
  }
  // Any further components of the effect are ignored.
  component_ = effect.descriptor->components.front();
  layout_ = LayoutOf(component_);
  hostInputStem_ = component_.inputStemFormat;
  hostOutputStem_ = component_.outputStemFormat;
  // Side-chain field k starts at mainInputs + k; with 2 main inputs the fields hold 2, 3 and so
  // on. SetSideChainConnected writes 0 for a disconnected field.
  for (int32_t k = 0; k < layout_.sideChains; ++k) sideChainFields_[k] = layout_.mainInputs + k;

  if (effect.descriptor->createParameters != nullptr) {
    instance_.reset(effect.descriptor->createParameters());
  }
  // Also catches a createParameters that returned null.
  if (!instance_) {
    throw std::runtime_error("module " + effect.id + " cannot be created (not built yet)");
  }
  // The instance gets this object in three roles, so this object must outlive it; the destructor
  // uninitialises the instance before releasing it.
  hostapi::HostContext context;
  context.controller = this;
  context.transport = this;
  context.automation = this;
  const Result result = instance_->Initialize(context);
  if (result != hostapi::kResultSuccess) {
    // A throwing constructor never runs the destructor, so Uninitialize is called here before the
    // throw.
    instance_->Uninitialize();
    throw std::runtime_error("module " + effect.id + " failed to initialise (result " +
                             std::to_string(result) + ")");
  }
}

HostInstance::~HostInstance() {
  instance_->Uninitialize();
  instance_.reset();
}

// Connecting restores the value mainInputs + field that the constructor set.
void HostInstance::SetSideChainConnected(int32_t field, bool connected) {
  if (field < 0 || field >= layout_.sideChains) {
    throw std::out_of_range("no side-chain field " + std::to_string(field));
  }
  sideChainFields_[field] = connected ? layout_.mainInputs + field : 0;
}

// Only changes what GetInputStemFormat and GetOutputStemFormat report; the channel layout stays as
// derived from the component.
void HostInstance::SetHostStemFormats(uint32_t input, uint32_t output) {
  hostInputStem_ = input;
  hostOutputStem_ = output;
}

void HostInstance::SetTransport(const TransportState& state) {
  // The negated range rejects NaN as well as out-of-range tempos.
  if (!(state.tempo >= kLowestTempo && state.tempo <= kHighestTempo)) {
    throw std::invalid_argument("the tempo must be from " + PlainText(kLowestTempo) + " to " +
                                PlainText(kHighestTempo) + " BPM");
  }
  const int32_t d = state.meterDenominator;
  // d & (d - 1) is zero only for powers of two: 8 passes, while 6 fails because 6 & 5 is 4.
  if (state.meterNumerator < 1 || d < 1 || d > 1024 || (d & (d - 1)) != 0) {
    throw std::invalid_argument(
        "the meter needs a positive numerator and a power of two (at most "
        "1024) as its denominator");
  }
  // Loop bounds are checked only when looping is on.
  if (state.looping && !(state.loopStart >= 0 && state.loopEnd > state.loopStart &&
                         state.loopEnd <= kLatestQuarter)) {
    throw std::invalid_argument(
        "a loop must start at 0 or later and end after its start, by quarter " +
        std::to_string(kLatestQuarter));
  }
  // The position is kept in samples, so a new tempo moves the position in quarters.
  transport_ = state;
}

void HostInstance::SetPositionQuarters(double quarters) {
  if (!(quarters >= 0 && quarters <= kLatestQuarter)) {
    throw std::invalid_argument("the start position must be from quarter 0 to quarter " +
                                std::to_string(kLatestQuarter));
  }
  // Quarters become seconds, then samples: at 120 BPM and 48000 Hz, quarter 1.5 is 0.75 s, or
  // 36000 samples. The rounding remainder is kept so PositionQuarters and TicksAt see the exact
  // point.
  const double exact = quarters * 60.0 / transport_.tempo * sampleRate_;
  samplePosition_ = std::llround(exact);
  sampleFraction_ = exact - static_cast<double>(samplePosition_);
}

// Inverts the conversion in SetPositionQuarters, fraction included.
double HostInstance::PositionQuarters() const {
  return (static_cast<double>(samplePosition_) + sampleFraction_) * transport_.tempo / 60.0 /
         sampleRate_;
}

// The current fraction is added to whatever sample is asked about, not only the current one.
int64_t HostInstance::TicksAt(int64_t sample) const {
  return std::llround((static_cast<double>(sample) + sampleFraction_) * transport_.tempo *
                      (static_cast<double>(hostapi::kTicksPerQuarter) / 60.0) / sampleRate_);
}

// Rounded with no fraction; AdvancePosition uses it for the loop bounds.
int64_t HostInstance::SampleAtQuarters(double quarters) const {
  return std::llround(quarters * 60.0 / transport_.tempo * sampleRate_);
}

// The loop is taken at block boundaries: a block that reaches the loop end carries its overshoot
// past the loop start.
void HostInstance::AdvancePosition(int32_t frames) {
  // The position stands still without a transport present or while stopped.
  if (!transport_.present || !transport_.playing) return;
  const int64_t before = samplePosition_;
  samplePosition_ += frames;
  if (!transport_.looping) return;
  const int64_t start = SampleAtQuarters(transport_.loopStart);
  const int64_t end = SampleAtQuarters(transport_.loopEnd);
  // A wrap happens only when this block crossed the end from before it. A position that already
  // lay past the end keeps running. With a loop from 0 to 4 quarters at 120 BPM and 48000 Hz (0 to
  // 96000), a block of 512 from 95800 reaches 96312 and wraps to 312. The end > start test guards
  // the modulo when rounding makes the two equal.
  if (end > start && before < end && samplePosition_ >= end) {
    samplePosition_ = start + (samplePosition_ - end) % (end - start);
    sampleFraction_ = 0;
  }
}

void HostInstance::RenderBlock(float* const* inputs, float* const* outputs, int32_t frames,
                               std::span<const hostapi::MidiPacket> midi) {
  // Zero frames are allowed; only negative blocks and blocks over the maximum are refused.
  if (frames < 0 || frames > maxBlockSize_) {
    throw std::invalid_argument("a block of " + std::to_string(frames) +
                                " frames exceeds the maximum block size");
  }
  // Passed by pointer, so the process call gets a local copy; AdvancePosition still uses the
  // caller's frame count.
  int32_t bufferSize = frames;
  hostapi::MidiNodeBuffer node;
  // The packets are borrowed from the span, which must stay alive through the process call.
  node.packets = midi.data();
  node.count = static_cast<uint32_t>(midi.size());
  hostapi::RenderRecord record;
  record.inputs = inputs;
  record.outputs = outputs;
  // A copy per block, so that a module cannot change the host's own settings.
  std::array<int32_t, hostapi::kMaxSideChainInputs> fields = sideChainFields_;
  // Only the first sideChains entries are filled; the rest of the record's fields keep their
  // defaults.
  for (int32_t k = 0; k < layout_.sideChains; ++k) record.sideChainFields[k] = &fields[k];
  record.bufferSize = &bufferSize;
  record.inputMidi = &node;
  record.offline = offline_;
  component_.process(*instance_, record);
  // Advancing after processing lets the module read the position of the block's first sample.
  AdvancePosition(frames);
}

void HostInstance::ResetProcessing() {
  instance_->ResetProcessing();
}

void HostInstance::Render(int64_t frames, int32_t blockSize, std::span<const TimedMidiPacket> midi,
                          const BlockSource& source, const BlockSink& sink) {
  if (blockSize < 1 || blockSize > maxBlockSize_) {
    throw std::invalid_argument("the block size must be from 1 to " +
                                std::to_string(maxBlockSize_));
  }
  if (frames < 0) throw std::invalid_argument("a signal cannot have fewer than 0 frames");
  // Sorting a copy leaves the caller's span untouched, and the stable sort keeps packets with
  // equal times in their given order.
  std::vector<TimedMidiPacket> sorted(midi.begin(), midi.end());
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const TimedMidiPacket& a, const TimedMidiPacket& b) {
                     return a.sampleTime < b.sampleTime;
                   });
  const size_t block = static_cast<size_t>(blockSize);
  std::vector<float> inputData(static_cast<size_t>(layout_.Inputs()) * block);
  std::vector<float> outputData(static_cast<size_t>(layout_.Outputs()) * block);
  std::vector<float*> inputs(static_cast<size_t>(layout_.Inputs()));
  std::vector<float*> outputs(static_cast<size_t>(layout_.Outputs()));
  for (size_t c = 0; c < inputs.size(); ++c) inputs[c] = inputData.data() + c * block;
  for (size_t c = 0; c < outputs.size(); ++c) outputs[c] = outputData.data() + c * block;
  std::vector<hostapi::MidiPacket> packets;

  size_t next = 0;
  for (int64_t start = 0; start < frames; start += blockSize) {
    // The last block may be short: 1000 frames in blocks of 512 give 512, then 488.
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(blockSize, frames - start));
    // Both buffers are cleared every block, so channels a source leaves alone are silent and no
    // earlier output leaks through.
    std::fill(inputData.begin(), inputData.end(), 0.0f);
    std::fill(outputData.begin(), outputData.end(), 0.0f);
    if (source) source(start, n, inputs.data());
    packets.clear();
    // The cursor only moves forward, so each packet is sent once. A packet timed before its
    // block's start, such as a negative time, is clamped to offset 0 of the first block it
    // reaches.
    for (; next < sorted.size() && sorted[next].sampleTime < start + n; ++next) {
      hostapi::MidiPacket packet = sorted[next].packet;
      packet.timestamp =
          static_cast<uint32_t>(std::max<int64_t>(0, sorted[next].sampleTime - start));
      packets.push_back(packet);
    }
    RenderBlock(inputs.data(), outputs.data(), n, packets);
    // Each output channel holds n valid frames, starting at its beginning.
    if (sink) sink(start, n, outputs.data());
  }
}

// Runs Render over whole channels in memory and returns every output channel frames samples long.
std::vector<std::vector<float>> HostInstance::Render(const std::vector<std::vector<float>>& inputs,
                                                     int64_t frames, int32_t blockSize,
                                                     std::span<const TimedMidiPacket> midi) {
  if (frames < 0) throw std::invalid_argument("a signal cannot have fewer than 0 frames");
  // Fewer channels than inputs are allowed; the rest stay silent because Render clears its
  // buffers.
  if (static_cast<int64_t>(inputs.size()) > layout_.Inputs()) {
    throw std::invalid_argument(std::to_string(inputs.size()) + " input channels for " +
                                std::to_string(layout_.Inputs()) + " inputs");
  }
  std::vector<std::vector<float>> result(static_cast<size_t>(layout_.Outputs()),
                                         std::vector<float>(static_cast<size_t>(frames)));
  const auto source = [&](int64_t start, int32_t n, float* const* channels) {
    for (size_t c = 0; c < inputs.size(); ++c) {
      // A short channel pads with silence: 700 samples, with a block at 512 of length 512, copies
      // only 188.
      const int64_t available = static_cast<int64_t>(inputs[c].size()) - start;
      if (available > 0) {
        std::copy_n(inputs[c].begin() + start, std::min<int64_t>(available, n), channels[c]);
      }
    }
  };
  const auto sink = [&](int64_t start, int32_t n, const float* const* channels) {
    for (size_t c = 0; c < result.size(); ++c) {
      std::copy_n(channels[c], n, result[c].begin() + start);
    }
  };
  Render(frames, blockSize, midi, source, sink);
  return result;
}

// A parameter whose id or info cannot be read is skipped, so the indexes can have gaps; each entry
// keeps the instance's own index. A failed count gives an empty list.
std::vector<HostParameter> HostInstance::Parameters() const {
  std::vector<HostParameter> parameters;
  int32_t count = 0;
  if (instance_->GetNumberOfParameters(&count) != hostapi::kResultSuccess) return parameters;
  for (int32_t i = 0; i < count; ++i) {
    HostParameter parameter;
    parameter.index = i;
    if (instance_->GetParameterIDFromIndex(i, &parameter.id) != hostapi::kResultSuccess ||
        instance_->GetParameterInfo(parameter.id.c_str(), &parameter.info) !=
            hostapi::kResultSuccess) {
      continue;
    }
    parameters.push_back(std::move(parameter));
  }
  return parameters;
}

// Fetches the whole list again on each call and returns the first parameter whose name matches
// exactly.
std::optional<HostParameter> HostInstance::FindParameter(std::string_view name) const {
  for (HostParameter& parameter : Parameters()) {
    if (parameter.info.name == name) return std::move(parameter);
  }
  return std::nullopt;
}

// The plain value is mapped linearly onto the parameter's range: with a range of -12 to 12, a
// value of 6 gives 18 / 24 = 0.75. A range of zero width always sends 0.
void HostInstance::SetParameter(std::string_view name, double plain) {
  const std::optional<HostParameter> parameter = FindParameter(name);
  if (!parameter) {
    throw std::invalid_argument("no parameter named '" + std::string(name) + "'");
  }
  // The host knows the range, not the taper: host parameters map their range linearly.
  const hostapi::ParameterInfo& info = parameter->info;
  const double span = info.maxValue - info.minValue;
  const double normalized = span != 0 ? (plain - info.minValue) / span : 0.0;
  instance_->SetParameterNormalizedValue(parameter->id.c_str(), normalized);
}

// Writes the magic, the format version, the effect id and the chunk count, then each chunk's id,
// version, name and data. A negative count is written as 0 and the loop does not run.
std::vector<std::byte> HostInstance::SaveState() {
  hostapi::ByteWriter out;
  int32_t count = 0;
  if (const Result r = instance_->GetNumberOfChunks(&count); r != hostapi::kResultSuccess) {
    throw std::runtime_error("the instance did not give its chunk count (result " +
                             std::to_string(r) + ")");
  }
  out.U32(kStateFormatVersion);
  out.Text(effect_.id);
  out.U32(static_cast<uint32_t>(std::max(count, 0)));
  for (int32_t i = 0; i < count; ++i) {
    hostapi::FourCC id = 0;
    uint32_t size = 0;
    Result r = instance_->GetChunkIDFromIndex(i, &id);
    // The size is asked for before the buffer is made, and any failing call on the way throws with
    // the chunk's index.
    if (r == hostapi::kResultSuccess) r = instance_->GetChunkSize(id, &size);
    // Never a null buffer, even for an empty chunk.
    std::vector<std::byte> data(std::max<uint32_t>(size, 1));
    hostapi::ChunkRecord chunk;
    chunk.size = size;
    chunk.data = data.data();
    if (r == hostapi::kResultSuccess) r = instance_->GetChunk(id, &chunk);
    if (r != hostapi::kResultSuccess) {
      throw std::runtime_error("chunk " + std::to_string(i) + " (" + ChunkText(id) +
                               ") could not be saved (result " + std::to_string(r) + ")");
    }
    out.U32(id);
    out.U32(static_cast<uint32_t>(chunk.version));
    // The name may fill the whole array with no terminator, so strnlen bounds it.
    out.Text(std::string_view(chunk.name, strnlen(chunk.name, sizeof chunk.name)));
    // Writes no more than the buffer holds, even if the chunk reports a larger size after
    // GetChunk.
    out.Text(std::string_view(reinterpret_cast<const char*>(data.data()),
                              std::min<size_t>(chunk.size, data.size())));
  }
  std::vector<std::byte> body = out.Take();
  std::vector<std::byte> file(sizeof kStateMagic + body.size());
  std::memcpy(file.data(), kStateMagic, sizeof kStateMagic);
  std::copy(body.begin(), body.end(), file.begin() + sizeof kStateMagic);
  return file;
}

// Every chunk is parsed and checked before any SetChunk, so a damaged file throws without changing
// the instance.
std::vector<std::string> HostInstance::LoadState(std::span<const std::byte> bytes) {
  if (bytes.size() < sizeof kStateMagic ||
      std::memcmp(bytes.data(), kStateMagic, sizeof kStateMagic) != 0) {
    throw std::runtime_error("not a mirelock-host state file");
  }
  hostapi::ByteReader in(bytes.data() + sizeof kStateMagic, bytes.size() - sizeof kStateMagic);
  uint32_t version = 0;
  // Views into bytes, valid only during this call, which is all they are used for.
  std::string_view effectID;
  uint32_t count = 0;
  if (!in.U32(&version) || !in.Text(&effectID)) throw std::runtime_error("state file is damaged");
  if (version != kStateFormatVersion) {
    throw std::runtime_error("state file format " + std::to_string(version) + " is not known");
  }
  // A state saved from another effect id is refused outright.
  if (effectID != effect_.id) {
    throw std::runtime_error("state file is for " + std::string(effectID));
  }
  if (!in.U32(&count)) throw std::runtime_error("state file is damaged");

  struct SavedChunk {
    hostapi::FourCC id;
    int32_t version;
    std::string_view name;
    std::string_view data;
  };
  std::vector<SavedChunk> chunks;
  for (uint32_t i = 0; i < count; ++i) {
    SavedChunk chunk{};
    uint32_t chunkVersion = 0;
    if (!in.U32(&chunk.id) || !in.U32(&chunkVersion) || !in.Text(&chunk.name) ||
        !in.Text(&chunk.data)) {
      throw std::runtime_error("state file is damaged (chunk " + std::to_string(i) + ")");
    }
    chunk.version = static_cast<int32_t>(chunkVersion);
    chunks.push_back(chunk);
  }
  // Any trailing bytes count as damage.
  if (!in.AtEnd()) throw std::runtime_error("state file is damaged (bytes after the last chunk)");

  // A rejected chunk becomes a warning, not an error; the remaining chunks are still offered.
  std::vector<std::string> warnings;
  for (const SavedChunk& saved : chunks) {
    // The instance gets its own copy, never a null one (an empty chunk is a chunk too); it may
    // keep pointers only for the call.
    std::vector<std::byte> data(std::max<size_t>(saved.data.size(), 1));
    std::copy_n(reinterpret_cast<const std::byte*>(saved.data.data()), saved.data.size(),
                data.begin());
    hostapi::ChunkRecord chunk;
    chunk.version = saved.version;
    // Copies at most one byte less than the array holds.
    std::copy_n(saved.name.begin(), std::min(saved.name.size(), sizeof chunk.name - 1), chunk.name);
    chunk.size = static_cast<uint32_t>(saved.data.size());
    chunk.data = data.data();
    const Result r = instance_->SetChunk(saved.id, &chunk);
    if (r != hostapi::kResultSuccess) {
      warnings.push_back("chunk " + ChunkText(saved.id) + " was rejected (result " +
                         std::to_string(r) + ")");
    }
  }
  return warnings;
}

// The rate is narrowed to float for the interface.
Result HostInstance::GetSampleRate(float* rate) const {
  if (rate == nullptr) return hostapi::kResultNullArgument;
  *rate = static_cast<float>(sampleRate_);
  return hostapi::kResultSuccess;
}

Result HostInstance::GetInputStemFormat(uint32_t* format) const {
  if (format == nullptr) return hostapi::kResultNullArgument;
  *format = hostInputStem_;
  return hostapi::kResultSuccess;
}

Result HostInstance::GetOutputStemFormat(uint32_t* format) const {
  if (format == nullptr) return hostapi::kResultNullArgument;
  *format = hostOutputStem_;
  return hostapi::kResultSuccess;
}

Result HostInstance::GetMaxBlockSize(int32_t* frames) const {
  if (frames == nullptr) return hostapi::kResultNullArgument;
  *frames = maxBlockSize_;
  return hostapi::kResultSuccess;
}

// Without a transport present, these callbacks report kResultUnimplemented before looking at their
// pointers.
Result HostInstance::IsTransportPlaying(bool* playing) const {
  if (!transport_.present) return hostapi::kResultUnimplemented;
  if (playing == nullptr) return hostapi::kResultNullArgument;
  *playing = transport_.playing;
  return hostapi::kResultSuccess;
}

Result HostInstance::GetCurrentTempo(double* bpm) const {
  if (!transport_.present) return hostapi::kResultUnimplemented;
  if (bpm == nullptr) return hostapi::kResultNullArgument;
  *bpm = transport_.tempo;
  return hostapi::kResultSuccess;
}

Result HostInstance::GetCurrentNativeSampleLocation(int64_t* sample) const {
  if (!transport_.present) return hostapi::kResultUnimplemented;
  if (sample == nullptr) return hostapi::kResultNullArgument;
  *sample = samplePosition_;
  return hostapi::kResultSuccess;
}

// The sample location comes from the instance; TicksAt adds the current fraction to it.
Result HostInstance::GetCustomTickPosition(int64_t* ticks, int64_t sampleLocation) const {
  if (!transport_.present) return hostapi::kResultUnimplemented;
  if (ticks == nullptr) return hostapi::kResultNullArgument;
  *ticks = TicksAt(sampleLocation);
  return hostapi::kResultSuccess;
}

Result HostInstance::GetCurrentMeter(int32_t* numerator, int32_t* denominator) const {
  if (!transport_.present) return hostapi::kResultUnimplemented;
  if (numerator == nullptr || denominator == nullptr) return hostapi::kResultNullArgument;
  *numerator = transport_.meterNumerator;
  *denominator = transport_.meterDenominator;
  return hostapi::kResultSuccess;
}

Result HostInstance::GetCurrentLoopPosition(bool* looping, int64_t* startTick,
                                            int64_t* endTick) const {
  if (!transport_.present) return hostapi::kResultUnimplemented;
  if (looping == nullptr || startTick == nullptr || endTick == nullptr) {
    return hostapi::kResultNullArgument;
  }
  // Loop ticks come straight from quarters, not through samples, so they are free of sample
  // rounding.
  const double ticksPerQuarter = static_cast<double>(hostapi::kTicksPerQuarter);
  *looping = transport_.looping;
  *startTick = std::llround(transport_.loopStart * ticksPerQuarter);
  *endTick = std::llround(transport_.loopEnd * ticksPerQuarter);
  return hostapi::kResultSuccess;
}

Result HostInstance::GetBarBeatPosition(int32_t* bars, int32_t* beats, int64_t* displayTicks,
                                        int64_t sampleLocation) const {
  if (!transport_.present) return hostapi::kResultUnimplemented;
  if (bars == nullptr || beats == nullptr || displayTicks == nullptr) {
    return hostapi::kResultNullArgument;
  }
  // The denominator is a power of two up to 1024, so a beat is a whole number of ticks.
  const int64_t beatTicks = kTicksPerWholeNote / transport_.meterDenominator;
  const int64_t barTicks = beatTicks * transport_.meterNumerator;
  const int64_t ticks = TicksAt(sampleLocation);
  const int64_t bar = FloorDiv(ticks, barTicks);
  const int64_t intoBar = ticks - bar * barTicks;
  const int64_t beat = intoBar / beatTicks;
  *bars = static_cast<int32_t>(bar + 1);
  *beats = static_cast<int32_t>(beat + 1);
  *displayTicks = intoBar - beat * beatTicks;
  return hostapi::kResultSuccess;
}

// Accepts any non-null id without recording it.
Result HostInstance::RegisterParameter(const char* id) {
  return id != nullptr ? hostapi::kResultSuccess : hostapi::kResultNullArgument;
}

// The request goes straight back to the instance's UpdateParameterNormalizedValue, and its result
// is returned.
Result HostInstance::PostSetValueRequest(const char* id, double normalized) {
  if (id == nullptr) return hostapi::kResultNullArgument;
  return instance_->UpdateParameterNormalizedValue(id, normalized);
}

// The lock keeps a replacement from overlapping an observer call made in PostTouchRequest or
// PostReleaseRequest.
void HostInstance::SetGestureObserver(GestureObserver observer) {
  const std::lock_guard lock(gestureMutex_);
  gestureObserver_ = std::move(observer);
}

// Touch and release matter to a recording host; this one records no automation, but passes them
// to whoever observes them.
Result HostInstance::PostTouchRequest(const char* id) {
  if (id == nullptr) return hostapi::kResultNullArgument;
  const std::lock_guard lock(gestureMutex_);
  if (gestureObserver_) gestureObserver_(id, true);
  return hostapi::kResultSuccess;
}

// Reports false to the observer, where PostTouchRequest reports true; with no observer set, both
// only check the id.
Result HostInstance::PostReleaseRequest(const char* id) {
  if (id == nullptr) return hostapi::kResultNullArgument;
  const std::lock_guard lock(gestureMutex_);
  if (gestureObserver_) gestureObserver_(id, false);
  return hostapi::kResultSuccess;
}

}  // namespace host
