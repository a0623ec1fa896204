/*
 * Provides the host's commands: listing a module's parameters, rendering to a WAV file offline,
 * and running instances live against a real-time clock. LoadedPlugin owns the plug-in library and
 * the effect collection that its entry point fills, and every command looks up modules through it.
 * A render parses and checks every option before the plug-in is loaded, then sets up the
 * HostInstance with transport, position, state and settings in that order, and drives it block by
 * block into a WavWriter. Chained renders and live runs share Route: a route only goes from an
 * earlier instance to a later one, so rendering the instances in index order once per block gives
 * each destination the source's output from that same block. RunLive must create StopSignals
 * before any other thread so that every later thread inherits the blocked signal mask.
 */
#include "host/commands.h"

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "host/core/host_collection.h"
#include "host/core/host_instance.h"
#include "host/core/midi_input.h"
#include "host/core/parameter_setting.h"
#include "host/core/plugin_library.h"
#include "host/output_watch.h"
#include "host/wav_file.h"
#include "platform/threads/thread.h"

namespace host {
namespace {

// The plug-in file and its description; the library outlives everything made from it.
class LoadedPlugin {
 public:
  // library_ is declared before collection_, so it is constructed first and destroyed last. The
  // entry point fills collection_ with the effects it was able to describe.
  explicit LoadedPlugin(const std::string& path) : library_(path) {
    // A module that failed to describe itself is missing from the list; the others still work.
    library_.Entry()(&collection_);
  }

  // A module is found by its full effect id or by the part after the last dot, so "lfo" finds
  // "a.b.lfo". The first match in collection order wins. On no match the error lists the short id
  // of every known effect, joined by ", ".
  const HostEffect& Module(const std::string& id) const {
    for (const HostEffect& effect : collection_.Effects()) {
      if (effect.id == id || ModuleIDOf(effect.id) == id) return effect;
    }
    std::string known;
    for (const HostEffect& effect : collection_.Effects()) {
      known += (known.empty() ? "" : ", ") + ModuleIDOf(effect.id);
    }
    throw std::runtime_error("unknown module '" + id + "'; known ids: " + known);
  }

 private:
  // The effect id's last part: "lfo" of com.quorvel.mirelock.lfo.
  static std::string ModuleIDOf(const std::string& effectID) {
    // An id with no dot is returned whole. An id ending in a dot gives an empty string, which only
    // an empty request could match.
    const size_t dot = effectID.rfind('.');
    return dot == std::string::npos ? effectID : effectID.substr(dot + 1);
  }

  PluginLibrary library_;
  HostCollection collection_;
};

// The whole text must be consumed, so "1.5x" fails because ptr stops before end. from_chars takes
// no leading '+' or whitespace. It does parse "inf" and "nan", and isfinite rejects them.
bool ParseNumber(std::string_view text, double* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end && std::isfinite(*value);
}

// Same rules for whole numbers. A value too large for int32_t sets result_out_of_range and fails.
bool ParseWhole(std::string_view text, int32_t* value) {
  const char* end = text.data() + text.size();
  const auto [ptr, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && ec == std::errc() && ptr == end;
}

// "N/D": N from 1 to 64, D a power of two up to 64.
void ParseMeter(const std::string& text, TransportState& transport) {
  const size_t slash = text.find('/');
  int32_t n = 0;
  int32_t d = 0;
  // d < 1 is tested before the power-of-two test, because d = 0 would pass it (0 & -1 is 0).
  // Example: "7/8" passes since 8 & 7 is 0, while "3/6" fails since 6 & 5 is 4.
  if (slash == std::string::npos || !ParseWhole(std::string_view(text).substr(0, slash), &n) ||
      !ParseWhole(std::string_view(text).substr(slash + 1), &d) || n < 1 || n > 64 || d < 1 ||
      d > 64 || (d & (d - 1)) != 0) {
    throw std::invalid_argument("--meter '" + text +
                                "': expected N/D, N from 1 to 64 and D a power of two up to 64");
  }
  transport.meterNumerator = n;
  transport.meterDenominator = d;
}

void ParseLoop(const std::string& text, TransportState& transport) {
  const size_t colon = text.find(':');
  double start = 0;
  double end = 0;
  // end <= start rejects an empty loop such as "4:4". transport is changed only after every check
  // passes, so a bad --loop leaves it untouched.
  if (colon == std::string::npos || !ParseNumber(std::string_view(text).substr(0, colon), &start) ||
      !ParseNumber(std::string_view(text).substr(colon + 1), &end) || start < 0 || end <= start ||
      end > kLatestQuarter) {
    throw std::invalid_argument("--loop '" + text +
                                "': expected START:END in quarter notes, 0 <= START < END <= " +
                                std::to_string(kLatestQuarter));
  }
  transport.looping = true;
  transport.loopStart = start;
  transport.loopEnd = end;
}

// Writing over an input loses it (an input file read while its output is written reads
// silence): no output may be one of the inputs, under any name (a link, another path).
void CheckOutputsAreNotInputs(const std::vector<std::pair<const char*, std::string>>& inputs,
                              const std::vector<std::pair<const char*, std::string>>& outputs) {
  // The error_code overload of equivalent returns false instead of throwing when either path does
  // not exist yet, so an output that does not exist yet never matches. Identical strings match
  // even then.
  const auto same = [](const std::string& a, const std::string& b) {
    std::error_code error;
    return a == b || std::filesystem::equivalent(a, b, error);
  };
  for (const auto& [outName, outPath] : outputs) {
    // An empty path means the option was not given, so it takes part in no comparison.
    if (outPath.empty()) continue;
    for (const auto& [inName, inPath] : inputs) {
      if (!inPath.empty() && same(outPath, inPath)) {
        throw std::invalid_argument(std::string(outName) + " " + outPath + " is the file of " +
                                    inName + ": it would be overwritten");
      }
    }
  }
}

// An input file fits when its rate is the run's and it has no more channels than the module has
// inputs.
void CheckInputFile(const WavReader& input, const std::string& path, int32_t rate, int32_t inputs,
                    const std::string& moduleID) {
  // The rate must match exactly, since nothing is resampled. A file with fewer channels than the
  // module has inputs is accepted.
  if (input.SampleRate() != rate) {
    throw std::runtime_error(path + " has a sample rate of " + std::to_string(input.SampleRate()) +
                             " Hz, not " + std::to_string(rate) + " (--rate)");
  }
  if (input.Channels() > inputs) {
    throw std::runtime_error(path + " has " + std::to_string(input.Channels()) +
                             " channels, but module " + moduleID + " has " +
                             std::to_string(inputs) + " inputs");
  }
}

}  // namespace

void CheckRate(int32_t rate) {
  if (rate < kLowestRate || rate > kHighestRate) {
    throw std::invalid_argument("--rate must be from " + std::to_string(kLowestRate) + " to " +
                                std::to_string(kHighestRate));
  }
}

void CheckBlock(int32_t block) {
  if (block < 1 || block > kLargestBlock) {
    throw std::invalid_argument("--block must be from 1 to " + std::to_string(kLargestBlock));
  }
}

// The file is read whole. An empty file gives an empty vector. Only bad() counts as failure after
// the read, because reaching the end sets eofbit and failbit and is expected.
std::vector<std::byte> ReadStateFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  std::vector<char> chars((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) throw std::runtime_error("cannot read " + path);
  std::vector<std::byte> bytes(chars.size());
  std::transform(chars.begin(), chars.end(), bytes.begin(), [](char c) { return std::byte(c); });
  return bytes;
}

void WriteStateFile(const std::string& path, const std::vector<std::byte>& bytes) {
  // trunc empties an existing file before writing. Checking the stream only after close lets a
  // failure to open, write or flush all surface as this one error.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

// Warnings from LoadState are printed and the run goes on. A runtime_error is rethrown with the
// state file's path in front, and other exception types pass through unchanged.
void RestoreState(HostInstance& instance, const std::vector<std::byte>& bytes,
                  const std::string& path) {
  try {
    for (const std::string& warning : instance.LoadState(bytes)) {
      std::fprintf(stderr, "mirelock-host: warning: %s\n", warning.c_str());
    }
  } catch (const std::runtime_error& e) {
    throw std::runtime_error(path + ": " + e.what());
  }
}

LoopedInput::LoopedInput(const std::string& path, int32_t rate,
                         const std::vector<std::pair<std::string, int32_t>>& moduleInputs) {
  WavReader reader(path);
  // The file is checked against every module that will share it, so one unsuitable module rejects
  // the file.
  for (const auto& [id, inputs] : moduleInputs) CheckInputFile(reader, path, rate, inputs, id);
  // An empty file is refused because Fill and Advance take positions modulo the sample count,
  // which must not be zero.
  if (reader.Frames() < 1) throw std::runtime_error(path + " holds no samples");
  channels_ = reader.ReadAll();
}

// Fill does not move the position; Advance does, once per block, so every instance filled in that
// block gets the same frames. Each frame index wraps on its own. Example: for a 100-frame file at
// position 90 with a 32-frame block, the frames are 90..99 and then 0..21. Channels beyond the
// file's get silence.
void LoopedInput::Fill(float* const* inputs, size_t count, int32_t frames) const {
  for (size_t c = 0; c < count; ++c) {
    float* channel = inputs[c];
    if (c >= channels_.size()) {
      std::fill(channel, channel + frames, 0.0f);
      continue;
    }
    const std::vector<float>& samples = channels_[c];
    for (int32_t f = 0; f < frames; ++f) {
      channel[f] = samples[(position_ + static_cast<size_t>(f)) % samples.size()];
    }
  }
}

void LoopedInput::Advance(int32_t frames) {
  if (!channels_.empty()) {
    // The wrap uses the first channel's length, on the assumption that every channel ReadAll
    // returned is equally long. With no file loaded, channels_ is empty and nothing moves.
    position_ = (position_ + static_cast<size_t>(frames)) % channels_[0].size();
  }
}

void RunParams(const std::string& pluginPath, const std::string& moduleID) {
  LoadedPlugin plugin(pluginPath);
  const HostEffect& effect = plugin.Module(moduleID);
  // The rate and block size here only serve to make an instance that can be asked for parameter
  // text. They play no part in the listing.
  HostInstance instance(effect, 48000, 512);
  const std::vector<HostParameter> parameters = instance.Parameters();
  const std::vector<std::string>& names = effect.descriptor->names;
  // A descriptor with no names falls back to the effect id for the title.
  std::printf("%s (%s), %zu parameters\n", names.empty() ? effect.id.c_str() : names[0].c_str(),
              effect.id.c_str(), parameters.size());
  for (const HostParameter& parameter : parameters) {
    const hostapi::ParameterInfo& info = parameter.info;
    std::string defaultText;
    instance.Instance().GetParameterStringFromValue(parameter.id.c_str(), info.defaultValue,
                                                    &defaultText);
    // Indices are right-aligned in four columns: 7 gives "   7", 42 gives "  42", 123 gives "
    // 123".
    std::string line = (parameter.index < 10    ? "   "
                        : parameter.index < 100 ? "  "
                                                : " ") +
                       std::to_string(parameter.index) + "  " + info.name + ": " +
                       PlainText(info.minValue) + " .. " + PlainText(info.maxValue);
    if (!info.unitText.empty()) line += " " + info.unitText;
    line += ", default " + PlainText(info.defaultValue) + " \"" + defaultText + "\"";
    if (!info.valueStrings.empty()) line += "; options " + Quoted(info.valueStrings);
    std::printf("%s\n", line.c_str());
  }
}

namespace {

// ---- several instances in one render ----

struct PlacedSetting {
  size_t instance = 0;
  // instance stays 0 when there is no prefix. Callers use prefixed to tell "1:" from no prefix at
  // all.
  bool prefixed = false;  // "N:" named the instance
  ParameterSetting setting;
};

// A prefix counts only when the colon comes before the first '=' and is not the first character,
// and all the text before it is digits. Example: with 3 instances, "2:gain=3" gives instance 1
// with "gain=3". "gain=a:b" has its colon after '=', so the whole text goes to ParseSetting.
// "x:gain=3" is not digits and is also passed whole.
PlacedSetting ParsePlacedSetting(const std::string& text, size_t count) {
  PlacedSetting placed;
  std::string rest = text;
  const size_t colon = text.find(':');
  const size_t equals = text.find('=');
  uint32_t number = 0;
  if (colon != std::string::npos && colon < equals && colon > 0) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + colon, number);
    if (error == std::errc() && end == text.data() + colon) {
      // A numeric prefix of 0, or one above count, is an error rather than being read as part of
      // the setting.
      if (number < 1 || number > count) {
        throw std::invalid_argument("--set '" + text + "': there is no instance " +
                                    std::to_string(number));
      }
      placed.instance = number - 1;
      placed.prefixed = true;
      rest = text.substr(colon + 1);
    }
  }
  placed.setting = ParseSetting(rest);
  return placed;
}

struct Route {
  // All four fields are zero-based, taken from the one-based numbers in the option.
  size_t from = 0;
  size_t output = 0;
  size_t to = 0;
  size_t input = 0;
};

// The option has the form A:OUT>B:IN, with all four numbers counted from 1. Example: "1:2>3:1"
// routes output 1 of instance 0 into input 0 of instance 2.
Route ParseRoute(const std::string& text, const std::vector<ChannelLayout>& layouts) {
  const auto fail = [&](const std::string& why) {
    return std::invalid_argument("--route '" + text + "': " + why);
  };
  uint32_t numbers[4] = {};
  const char* at = text.data();
  const char* end = text.data() + text.size();
  // Only the first three separators are used; the fourth entry is never read because the check
  // runs only for i < 3.
  const char separators[] = {':', '>', ':', '\0'};
  for (int i = 0; i < 4; ++i) {
    const auto [next, error] = std::from_chars(at, end, numbers[i]);
    // Parsing as uint32_t rejects a '-' sign, and the < 1 test rejects 0, so the subtraction of 1
    // below cannot wrap.
    if (error != std::errc() || numbers[i] < 1) throw fail("expected A:OUT>B:IN, counted from 1");
    at = next;
    if (i < 3) {
      if (at == end || *at != separators[i]) throw fail("expected A:OUT>B:IN, counted from 1");
      ++at;
    }
  }
  // Trailing text after the fourth number, as in "1:1>2:1x", is rejected.
  if (at != end) throw fail("expected A:OUT>B:IN, counted from 1");
  Route r{numbers[0] - 1u, numbers[1] - 1u, numbers[2] - 1u, numbers[3] - 1u};
  if (r.from >= layouts.size() || r.to >= layouts.size()) throw fail("no such instance");
  // Requiring from < to means a source is always rendered earlier in the same block, and no cycle
  // of routes can be built.
  if (r.from >= r.to) throw fail("the source must be rendered before the destination");
  if (r.output >= static_cast<size_t>(layouts[r.from].Outputs())) throw fail("no such output");
  if (r.input >= static_cast<size_t>(layouts[r.to].Inputs())) throw fail("no such input");
  return r;
}

void RenderInstances(const LoadedPlugin& plugin, const RenderOptions& o,
                     const TransportState& transport, const std::vector<TimedMidiPacket>& packets) {
  // A chained render has no per-instance file input or state, so those options are refused instead
  // of being attached to one instance.
  if (!o.inPath.empty() || !o.loadStatePath.empty() || !o.saveStatePath.empty()) {
    throw std::invalid_argument("--in, --load-state and --save-state take one instance");
  }
  // ids[0] is the main --module and the extra instances follow in option order. Instance numbers
  // in --set and --route count in this order.
  std::vector<std::string> ids = {o.moduleID};
  ids.insert(ids.end(), o.instances.begin(), o.instances.end());
  std::vector<ChannelLayout> layouts;
  std::vector<std::unique_ptr<HostInstance>> instances;
  for (const std::string& id : ids) {
    const HostEffect& effect = plugin.Module(id);
    if (effect.descriptor->components.empty()) {
      throw std::runtime_error("module " + effect.id + " has no component");
    }
    layouts.push_back(LayoutOf(effect.descriptor->components.front()));
    instances.push_back(std::make_unique<HostInstance>(effect, o.rate, o.block));
    instances.back()->SetOffline(true);
    instances.back()->SetTransport(transport);
    instances.back()->SetPositionQuarters(o.start);
  }
  std::vector<Route> routes;
  for (const std::string& text : o.routes) routes.push_back(ParseRoute(text, layouts));
  for (const std::string& text : o.sets) {
    const PlacedSetting placed = ParsePlacedSetting(text, instances.size());
    // A setting without an "N:" prefix goes to instance 0 here, because placed.instance defaults
    // to 0. In RunLive such a setting goes to every instance instead.
    ApplySetting(*instances[placed.instance], placed.setting, ids[placed.instance]);
  }

  const auto block = static_cast<size_t>(o.block);
  std::vector<std::vector<float>> inputs(instances.size());
  std::vector<std::vector<float>> outputs(instances.size());
  std::vector<std::vector<float*>> inPointers(instances.size());
  std::vector<std::vector<float*>> outPointers(instances.size());
  size_t channels = 0;
  for (size_t i = 0; i < instances.size(); ++i) {
    // Each instance has one contiguous buffer per direction, with channel c starting at c * block.
    // The pointer arrays index into those buffers.
    inputs[i].resize(static_cast<size_t>(layouts[i].Inputs()) * block);
    outputs[i].resize(static_cast<size_t>(layouts[i].Outputs()) * block);
    for (size_t c = 0; c < static_cast<size_t>(layouts[i].Inputs()); ++c)
      inPointers[i].push_back(inputs[i].data() + c * block);
    for (size_t c = 0; c < static_cast<size_t>(layouts[i].Outputs()); ++c)
      outPointers[i].push_back(outputs[i].data() + c * block);
    // channels is the total of all instances' outputs, and it is the WAV file's channel count.
    channels += outPointers[i].size();
  }
  // Example: 1.5 s at 44100 Hz rounds to 66150 frames. With a 512-frame block the loop writes 129
  // full blocks and then a last block of 102 frames.
  const int64_t frames = std::llround(o.seconds * o.rate);
  WavWriter output(o.outPath, static_cast<int32_t>(channels), o.rate, frames);
  std::vector<float> interleaved(channels * block);
  std::vector<hostapi::MidiPacket> blockPackets;
  size_t next = 0;
  for (int64_t start = 0; start < frames; start += o.block) {
    const int32_t n = static_cast<int32_t>(std::min<int64_t>(o.block, frames - start));
    blockPackets.clear();
    // packets is sorted by sampleTime, and next carries over between blocks, so each packet is
    // sent once. Its timestamp is its offset within the block, clamped to at least 0.
    for (; next < packets.size() && packets[next].sampleTime < start + n; ++next) {
      hostapi::MidiPacket packet = packets[next].packet;
      packet.timestamp =
          static_cast<uint32_t>(std::max<int64_t>(0, packets[next].sampleTime - start));
      blockPackets.push_back(packet);
    }
    size_t column = 0;
    for (size_t i = 0; i < instances.size(); ++i) {
      // Inputs are zeroed because routes add into them, and several routes may reach the same
      // input. Outputs of earlier instances are not touched here; they were filled earlier in this
      // block and the routes read them.
      std::fill(inputs[i].begin(), inputs[i].end(), 0.0f);
      std::fill(outputs[i].begin(), outputs[i].end(), 0.0f);
      for (const Route& r : routes) {
        if (r.to != i) continue;
        const float* from = outPointers[r.from][r.output];
        float* into = inPointers[i][r.input];
        for (int32_t f = 0; f < n; ++f) into[f] += from[f];
      }
      instances[i]->RenderBlock(inPointers[i].data(), outPointers[i].data(), n,
                                i == 0 ? std::span<const hostapi::MidiPacket>(blockPackets)
                                       : std::span<const hostapi::MidiPacket>());
      // column runs on across instances, so in each interleaved frame the instances' outputs
      // follow in index order. With two stereo instances, the first fills columns 0 and 1 and the
      // second fills 2 and 3.
      for (size_t c = 0; c < outPointers[i].size(); ++c, ++column) {
        for (size_t f = 0; f < static_cast<size_t>(n); ++f)
          interleaved[f * channels + column] = outPointers[i][c][f];
      }
    }
    output.Write(interleaved.data(), n);
  }
  output.Close();
}

}  // namespace

void RunRender(const std::string& pluginPath, const RenderOptions& o) {
  // Every option is checked before anything is loaded.
  if (!(o.seconds > 0 && o.seconds <= 86400)) {
    throw std::invalid_argument("--seconds must be above 0 and at most 86400");
  }
  CheckRate(o.rate);
  CheckBlock(o.block);
  TransportState transport;
  transport.present = !o.noTransport;
  transport.playing = !o.stopped;
  if (!(o.tempo >= kLowestTempo && o.tempo <= kHighestTempo)) {
    throw std::invalid_argument("--tempo must be from " + PlainText(kLowestTempo) + " to " +
                                PlainText(kHighestTempo) + " BPM");
  }
  transport.tempo = o.tempo;
  ParseMeter(o.meter, transport);
  if (!o.loop.empty()) ParseLoop(o.loop, transport);
  if (!(o.start >= 0 && o.start <= kLatestQuarter)) {
    throw std::invalid_argument("--start must be from 0 to " + std::to_string(kLatestQuarter) +
                                " quarter notes");
  }
  // The state is read whole before anything is written, so saving over it updates it.
  CheckOutputsAreNotInputs(
      {{"--in", o.inPath}, {"--midi", o.midiPath}, {"--load-state", o.loadStatePath}},
      {{"--out", o.outPath}});
  CheckOutputsAreNotInputs({{"--in", o.inPath}, {"--midi", o.midiPath}, {"--out", o.outPath}},
                           {{"--save-state", o.saveStatePath}});
  std::vector<ParameterSetting> settings;
  // Settings, notes and the MIDI file are parsed before the plug-in loads, so a malformed option
  // fails before any module is instantiated.
  for (const std::string& text : o.sets) settings.push_back(ParseSetting(text));
  std::vector<TimedMidiMessage> messages;
  for (const std::string& text : o.notes) {
    try {
      for (TimedMidiMessage& m : NoteMessages(ParseNoteOption(text)))
        messages.push_back(std::move(m));
    } catch (const std::invalid_argument& e) {
      // The note's own error is prefixed with the option text, so the message shows which --note
      // failed.
      throw std::invalid_argument("--note '" + text + "': " + e.what());
    }
  }
  if (!o.midiPath.empty()) {
    for (TimedMidiMessage& m : ReadStandardMidiFile(o.midiPath)) messages.push_back(std::move(m));
  }

  LoadedPlugin plugin(pluginPath);
  // Any extra instance or route sends the run down the chained path. stable_sort orders the
  // packets by time and keeps packets with equal times in their order in messages: notes first,
  // then the MIDI file.
  if (!o.instances.empty() || !o.routes.empty()) {
    std::vector<TimedMidiPacket> packets = MidiPacketsAt(messages, o.rate);
    std::stable_sort(packets.begin(), packets.end(),
                     [](const TimedMidiPacket& a, const TimedMidiPacket& b) {
                       return a.sampleTime < b.sampleTime;
                     });
    RenderInstances(plugin, o, transport, packets);
    return;
  }
  const HostEffect& effect = plugin.Module(o.moduleID);
  if (effect.descriptor->components.empty()) {
    throw std::runtime_error("module " + effect.id + " has no component");
  }
  const ChannelLayout layout = LayoutOf(effect.descriptor->components.front());
  std::optional<WavReader> input;
  if (!o.inPath.empty()) {
    // The input file is opened and checked against the module before the state is read and the
    // instance is made.
    input.emplace(o.inPath);
    CheckInputFile(*input, o.inPath, o.rate, layout.Inputs(), o.moduleID);
  }
  std::vector<std::byte> savedState;
  if (!o.loadStatePath.empty()) savedState = ReadStateFile(o.loadStatePath);

  HostInstance instance(effect, o.rate, o.block);
  // A render to a file: the same file every time, whatever else the instance's threads do.
  instance.SetOffline(true);
  instance.SetTransport(transport);
  instance.SetPositionQuarters(o.start);
  // State is restored before the settings are applied, so a --set overrides the value from the
  // loaded state.
  if (!o.loadStatePath.empty()) RestoreState(instance, savedState, o.loadStatePath);
  for (const ParameterSetting& setting : settings) ApplySetting(instance, setting, o.moduleID);
  const std::vector<TimedMidiPacket> packets = MidiPacketsAt(messages, o.rate);

  const int64_t frames = std::llround(o.seconds * o.rate);
  WavWriter output(o.outPath, layout.Outputs(), o.rate, frames);
  // Without --in there are no input channels, and source returns without touching the channels.
  const auto inputChannels = static_cast<size_t>(input ? input->Channels() : 0);
  const auto outputChannels = static_cast<size_t>(layout.Outputs());
  std::vector<float> inFrames(inputChannels * static_cast<size_t>(o.block));
  std::vector<float> outFrames(outputChannels * static_cast<size_t>(o.block));
  const auto source = [&](int64_t, int32_t n, float* const* channels) {
    if (!input) return;
    // Read may return fewer than n frames near the end of the file. Only the frames actually read
    // are deinterleaved into the channels.
    const auto read = static_cast<size_t>(input->Read(inFrames.data(), n));
    for (size_t i = 0; i < read; ++i) {
      for (size_t c = 0; c < inputChannels; ++c) channels[c][i] = inFrames[i * inputChannels + c];
    }
  };
  // sink interleaves the instance's planar output into outFrames and writes n frames to the WAV
  // file.
  const auto sink = [&](int64_t, int32_t n, const float* const* channels) {
    for (size_t i = 0; i < static_cast<size_t>(n); ++i) {
      for (size_t c = 0; c < outputChannels; ++c)
        outFrames[i * outputChannels + c] = channels[c][i];
    }
    output.Write(outFrames.data(), n);
  };
  instance.Render(frames, o.block, packets, source, sink);
  output.Close();

  // The state is saved after the render, so it holds the instance's state at the end of the
  // rendered time.
  if (!o.saveStatePath.empty()) WriteStateFile(o.saveStatePath, instance.SaveState());
}

namespace {

// The port offset is found by this parameter name. The bind failure text is searched for in the
// lines that the OSC servers print.
constexpr const char* kOSCPortOffset = "OSC Port Offset";
constexpr const char* kBindFailure = "unable to bind UDP port ";

// SIGINT and SIGTERM held back from this thread and every thread started while it lives (the
// instances' own), and taken by a watcher thread of its own, so that they stop the run at any
// point: while the instances are being made as well as while it runs. The old mask comes back
// at the end.
class StopSignals {
 public:
  // The mask is blocked before the watcher starts, so the watcher thread inherits it; sigtimedwait
  // needs the signals blocked in order to take them.
  StopSignals() {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
    watcher_.Start([this] { Watch(); });
  }
  ~StopSignals() {
    // The watcher is stopped before the old mask comes back.
    watcher_.Stop();
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // The stop signal taken so far, or 0.
  int Taken() const { return signal_.load(std::memory_order_acquire); }
  // Waits until `due` or a stop signal; its number, or 0.
  int WaitUntil(std::chrono::steady_clock::time_point due) {
    // The flag is tested under mutex_, and Watch stores it under the same mutex, so a signal
    // cannot slip in between the test and the wait. The result is 0 when due passes with no
    // signal.
    std::unique_lock lock(mutex_);
    stopped_.wait_until(lock, due, [&] { return Taken() != 0; });
    return Taken();
  }

 private:
  // Watch returns after the first signal it takes. A later stop signal stays blocked and pending
  // while the mask lasts.
  void Watch() {
    // Short waits, so that the end of the run is seen soon.
    constexpr timespec kPoll{0, 100'000'000};
    while (!watcher_.QuitRequested()) {
      const int signal = sigtimedwait(&signals_, nullptr, &kPoll);
      if (signal > 0) {
        std::lock_guard lock(mutex_);
        signal_.store(signal, std::memory_order_release);
        stopped_.notify_all();
        return;
      }
    }
  }

  sigset_t signals_;
  sigset_t previous_;
  std::atomic<int> signal_{0};
  std::mutex mutex_;
  std::condition_variable stopped_;
  platform::Thread watcher_{"stop signals"};
};

}  // namespace

void RunLive(const std::string& pluginPath, const RunOptions& o) {
  if (o.moduleIDs.empty()) throw std::invalid_argument("run needs at least one module id");
  // 0 means run until a stop signal arrives. NaN fails the negated test.
  if (!(o.seconds >= 0 && o.seconds <= 31 * 86400.0)) {
    throw std::invalid_argument("--seconds must be from 0 (until interrupted) to 31 days");
  }
  CheckBlock(o.block);
  CheckRate(o.rate);
  if (o.oscOffsets.size() > o.moduleIDs.size()) {
    throw std::invalid_argument("more --osc-offset values than modules");
  }
  if (o.loadStatePaths.size() > o.moduleIDs.size()) {
    throw std::invalid_argument("more --load-state files than modules");
  }
  // Settings without an instance prefix go to every instance.
  std::vector<std::pair<std::optional<size_t>, ParameterSetting>> settings;
  for (const std::string& text : o.sets) {
    const PlacedSetting setting = ParsePlacedSetting(text, o.moduleIDs.size());
    settings.emplace_back(setting.prefixed ? std::optional<size_t>(setting.instance) : std::nullopt,
                          setting.setting);
  }
  std::vector<std::vector<std::byte>> savedStates;
  // Every state file is read before the plug-in loads, so a missing file stops the run before any
  // instance exists.
  for (const std::string& path : o.loadStatePaths) savedStates.push_back(ReadStateFile(path));

  using Clock = std::chrono::steady_clock;
  // start is taken before setup, so the elapsed time reported at the end includes making the
  // instances.
  const Clock::time_point start = Clock::now();
  // First: the threads made after it (the watch's, the instances') hold the stop signals back.
  StopSignals stopSignals;
  // The OSC servers print their failures on stdout; one that cannot listen is told on stderr too.
  const OutputWatch oscFailures([](const std::string& line) {
    // Each line passed in is searched for the bind failure text, and only that part of the line
    // onward is repeated on stderr.
    const size_t at = line.find(kBindFailure);
    if (at != std::string::npos) {
      std::fprintf(stderr, "mirelock-host: an OSC server is not listening: %s\n",
                   line.c_str() + at);
    }
  });
  LoadedPlugin plugin(pluginPath);
  // The input file is read whole and played in a loop.
  LoopedInput input;
  if (!o.inPath.empty()) {
    std::vector<std::pair<std::string, int32_t>> moduleInputs;
    for (const std::string& id : o.moduleIDs) {
      const HostEffect& effect = plugin.Module(id);
      // A module with no component is left out of the input file check.
      if (effect.descriptor->components.empty()) continue;
      moduleInputs.emplace_back(id, LayoutOf(effect.descriptor->components.front()).Inputs());
    }
    input = LoopedInput(o.inPath, o.rate, moduleInputs);
  }
  std::vector<std::unique_ptr<HostInstance>> instances;
  // Making an instance runs its start-up scripts, each bounded by its time budget; a stop
  // signal is taken between instances.
  for (size_t i = 0; i < o.moduleIDs.size() && stopSignals.Taken() == 0; ++i) {
    const std::string& id = o.moduleIDs[i];
    auto instance = std::make_unique<HostInstance>(plugin.Module(id), o.rate, o.block);
    if (i < savedStates.size()) RestoreState(*instance, savedStates[i], o.loadStatePaths[i]);
    for (const auto& [target, setting] : settings) {
      if (!target || *target == i) ApplySetting(*instance, setting, id);
    }
    const int32_t offset = i < o.oscOffsets.size() ? o.oscOffsets[i] : 0;
    // An offset of 0 leaves the parameter at whatever the state and settings gave it. A nonzero
    // offset must lie in the parameter's range, and it is set after the settings, so it wins over
    // a --set of the same parameter.
    if (offset != 0) {
      const std::optional<HostParameter> parameter = instance->FindParameter(kOSCPortOffset);
      if (!parameter) {
        throw std::invalid_argument("module " + id + " has no \"" + kOSCPortOffset + "\"");
      }
      if (offset < parameter->info.minValue || offset > parameter->info.maxValue) {
        throw std::invalid_argument("--osc-offset " + std::to_string(offset) + ": \"" +
                                    kOSCPortOffset + "\" of " + id + " is from " +
                                    PlainText(parameter->info.minValue) + " to " +
                                    PlainText(parameter->info.maxValue));
      }
      instance->SetParameter(kOSCPortOffset, offset);
    }
    std::fprintf(stderr, "mirelock-host: running %s (instance %zu), OSC Port Offset %d\n",
                 id.c_str(), i + 1, offset);
    instances.push_back(std::move(instance));
  }

  std::vector<ChannelLayout> layouts;
  for (const auto& instance : instances) layouts.push_back(instance->Layout());
  std::vector<Route> routes;
  for (const std::string& text : o.routes) routes.push_back(ParseRoute(text, layouts));

  // The input file's channels (looped) or silence, plus the routes; the outputs are rendered and
  // dropped.
  std::vector<std::vector<std::vector<float>>> buffers;
  std::vector<std::vector<float*>> ins;
  std::vector<std::vector<float*>> outs;
  for (const auto& instance : instances) {
    const ChannelLayout& layout = instance->Layout();
    // One vector per channel, each one block long. The first Inputs() vectors are inputs and the
    // rest are outputs. Example: a layout with 2 inputs and 2 outputs gives 4 vectors, with 0 and
    // 1 as inputs and 2 and 3 as outputs.
    auto& channels = buffers.emplace_back(static_cast<size_t>(layout.Inputs() + layout.Outputs()),
                                          std::vector<float>(static_cast<size_t>(o.block)));
    auto& in = ins.emplace_back();
    auto& out = outs.emplace_back();
    for (size_t c = 0; c < channels.size(); ++c) {
      (static_cast<int32_t>(c) < layout.Inputs() ? in : out).push_back(channels[c].data());
    }
  }

  // Example: a 512-frame block at 48000 Hz lasts about 10.67 ms of wall-clock time.
  const auto blockTime = std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double>(static_cast<double>(o.block) / o.rate));
  // -1 marks an unbounded run. Otherwise the last block is cut short so the run stops at exactly
  // totalFrames.
  const int64_t totalFrames = o.seconds > 0 ? std::llround(o.seconds * o.rate) : -1;
  Clock::time_point due = Clock::now();
  int64_t frames = 0;
  int stopSignal = stopSignals.Taken();
  while (stopSignal == 0 && (totalFrames < 0 || frames < totalFrames)) {
    const int32_t n = totalFrames < 0
                          ? o.block
                          : static_cast<int32_t>(std::min<int64_t>(o.block, totalFrames - frames));
    for (size_t i = 0; i < instances.size(); ++i) {
      // Fill overwrites every input with the file or with silence each block, and routes then add
      // on top. Every instance therefore sees the same input position.
      input.Fill(ins[i].data(), ins[i].size(), n);
      for (const Route& r : routes) {
        if (r.to != i) continue;
        const float* from = outs[r.from][r.output];
        float* into = ins[i][r.input];
        for (int32_t f = 0; f < n; ++f) into[f] += from[f];
      }
      instances[i]->RenderBlock(ins[i].data(), outs[i].data(), n, {});
    }
    // The input position moves once per block, after all instances have read it.
    input.Advance(n);
    frames += n;
    due += blockTime;
    // A machine too slow for real time starts afresh rather than rendering a burst.
    if (Clock::now() - due > 8 * blockTime) due = Clock::now();
    // The wait returns at due, or early when a stop signal arrives, which ends the loop.
    stopSignal = stopSignals.WaitUntil(due);
  }
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (stopSignal != 0) {
    std::fprintf(stderr, "mirelock-host: stopped by %s after %.2f s\n",
                 stopSignal == SIGINT ? "SIGINT" : "SIGTERM", elapsed);
  }
  // The last instance made goes first.
  while (!instances.empty()) instances.pop_back();
}

}  // namespace host
