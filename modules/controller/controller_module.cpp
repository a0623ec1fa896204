/*
 * Adapts the module framework to ControllerCore, with the module itself serving as the core's
 * ControllerHost. ReadSettings turns parameter values into ControllerSettings through the index
 * map, NextEventTime and TakeEvent feed the core the MIDI queue through the splitter, and
 * ReadTransport converts the host's tick-based transport into quarter notes. Each block, PreRender
 * hands the core the transport, and Render lets the core cut and encode the block, then copies the
 * last frame's bytes into the display block. A panic request travels from SetProperty through the
 * message queue to HandleMessage, which routes it in the core.
 */
#include "modules/controller/controller_module.h"

#include <algorithm>
#include <cmath>

#include "modules/factory_presets.h"
#include "modules/shared/host_transport.h"
#include "modules/shared/parameter_values.h"
#include "platform/hostapi/interfaces.h"

namespace controller {

namespace {

using modules::IndexOf;
using modules::IsOn;

// The six hardware-frame bytes of the display block.
constexpr uint32_t kDisplayHardwareFrame = 40;
// Parameters each note channel takes in the map: channel c starts at noteChannel1 + 7c, and
// ReadSettings reads the first six of them.
constexpr int32_t kNoteChannelStride = 7;

// Casts IndexOf's result to the int32 fields of ControllerSettings; each indexed parameter below
// passes its highest option index as last.
int32_t Index(float value, uint32_t last) {
  return static_cast<int32_t>(IndexOf(value, last));
}

// 0 ms holds the gate until its note off; anything else is at least one sample.
int32_t TriggerSamples(float milliseconds, double sampleRate) {
  // The negated test sends zero, negative and NaN lengths alike to hold.
  if (!(milliseconds > 0.0f)) return kHoldUntilNoteOff;
  // Example: 5 ms at 48000 Hz gives 240 samples; 0.01 ms gives 0.48, which truncates to 0 and is
  // raised to 1 by the clamp.
  const double samples = std::trunc(static_cast<double>(milliseconds) * sampleRate * 0.001);
  // The upper bound keeps huge or infinite products inside int32 range.
  return static_cast<int32_t>(std::clamp(samples, 1.0, 1.0e9));
}

}  // namespace

ControllerModule::ControllerModule(const ControllerModuleDescription& d)
    : QvrlMirelockBase(d.layout, &modules::FactoryPresetsFor(d.moduleID), d.table.Count(),
                       d.table.Data()),
      map_(d.map),
      core_(d.kind),
      splitter_(MidiEvents()) {}

int32_t ControllerModule::GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element,
                                          uint32_t* size, uint8_t* writable) {
  // The panic property is answered here rather than by the base: one writable byte.
  if (id == kPropertyPanic) {
    if (size != nullptr) *size = 1;
    if (writable != nullptr) *writable = 1;
    return 0;
  }
  return QvrlMirelockBase::GetPropertyInfo(id, scope, element, size, writable);
}

int32_t ControllerModule::SetProperty(uint32_t id, uint32_t scope, uint32_t element,
                                      const void* data, uint32_t size) {
  if (id == kPropertyPanic && scope == 0) {
    // The audio thread routes the panic at its next block; a full queue drops the request with
    // its overflow line.
    Messages().Write(kPropertyPanic);
    return 0;
  }
  return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
}

int32_t ControllerModule::Reset() {
  core_.Reset();
  return QvrlMirelockBase::Reset();
}

ControllerTransport ControllerModule::ReadTransport() const {
  ControllerTransport t;
  const hostapi::ITransport* transport = Transport();
  int64_t sample = 0;
  // The same sample variable is handed to the bar/beat query below, so both readings refer to one
  // position.
  const modules::TransportSnapshot snapshot = modules::ReadTransportSnapshot(transport, &sample);
  // Without a transport, t is returned as default-constructed.
  if (!snapshot.hasTransport) return t;
  const double ticksPerQuarter = static_cast<double>(hostapi::kTicksPerQuarter);
  t.present = true;
  t.playing = snapshot.playing;
  t.tempo = snapshot.tempo;
  t.position = snapshot.positionQuarters;
  int32_t numerator = 0;
  int32_t denominator = 0;
  // The meter is taken only when the call succeeds with both parts positive; otherwise t keeps its
  // default meter.
  if (transport->GetCurrentMeter(&numerator, &denominator) == 0 && numerator > 0 &&
      denominator > 0) {
    t.meterNumerator = numerator;
    t.meterDenominator = denominator;
  }
  bool looping = false;
  int64_t loopStart = 0;
  int64_t loopEnd = 0;
  if (transport->GetCurrentLoopPosition(&looping, &loopStart, &loopEnd) == 0) {
    // A loop whose start is not before its end counts as no loop; tick positions are divided by
    // ticksPerQuarter so they are in quarters like position.
    t.looping = looping && loopStart < loopEnd;
    t.loopStart = static_cast<double>(loopStart) / ticksPerQuarter;
    t.loopEnd = static_cast<double>(loopEnd) / ticksPerQuarter;
  }
  int32_t bars = 0;
  int32_t beats = 0;
  int64_t displayTicks = 0;
  if (transport->GetBarBeatPosition(&bars, &beats, &displayTicks, sample) == 0) {
    // A beat is a note of the meter's denominator: counted in quarters, the bar start holds for
    // any meter.
    const double beatQuarters = 4.0 / t.meterDenominator;
    // Example in 6/8: beatQuarters is 0.5, and at beat 3 with displayTicks worth 0.25 quarters the
    // bar began 0.25 + 2 × 0.5 = 1.25 quarters before position.
    t.barStart = t.position -
                 (static_cast<double>(displayTicks) / ticksPerQuarter + (beats - 1) * beatQuarters);
  }
  return t;
}

void ControllerModule::ReadSettings(ControllerSettings& s) {
  const ControllerKind& kind = core_.Kind();
  const ControllerParameterMap& m = map_;
  s.sampleRate = GetSampleRate();
  // Only the layout's frame bytes are read; entries of outputs past them keep whatever s already
  // held.
  const int bytes = expander::FrameByteCount(kind.layout);
  const int32_t lastGate = expander::GateCount(kind.layout) - 1;
  for (int k = 0; k < bytes; ++k)
    s.outputs[static_cast<size_t>(k)] = Index(Value(m.output1 + k), 255);
  s.testSignal = Index(Value(m.testSignal), static_cast<uint32_t>(kind.lastTestPattern));
  // These loops run to the kind's counts, so a Vintor, with no note channels or CV inputs, never
  // reads those map entries.
  for (int c = 0; c < kind.noteChannels; ++c) {
    const int32_t first = m.noteChannel1 + kNoteChannelStride * c;
    NoteChannelSettings& n = s.noteChannels[static_cast<size_t>(c)];
    // Ranges match NoteChannelSettings: channel 0 off or 1..16, notes 0..127, gate output 0..45,
    // velocity 0..5, priority 0..2.
    n.midiChannel = Index(Value(first), 16);
    n.rangeMin = Index(Value(first + 1), 127);
    n.rangeMax = Index(Value(first + 2), 127);
    n.gateOutput = Index(Value(first + 3), 45);
    n.velocityOutput = Index(Value(first + 4), 5);
    n.priority = Index(Value(first + 5), 2);
  }
  for (int g = 0; g < kind.gateGroups; ++g) {
    GateGroupSettings& group = s.groups[static_cast<size_t>(g)];
    group.midiChannel = Index(Value(m.gates1Channel + 2 * g), 16);
    group.baseNote = Index(Value(m.gates1Channel + 2 * g + 1), 127);
    // Trigger lengths lie group first, gate fastest: group g gate k is at trigger1Length +
    // kGatesPerGroup·g + k.
    for (int k = 0; k < kGatesPerGroup; ++k) {
      group.length[static_cast<size_t>(k)] =
          TriggerSamples(Value(m.trigger1Length + kGatesPerGroup * g + k), s.sampleRate);
    }
    for (int a = 0; a < kAccentsPerGroup; ++a) {
      group.accent[static_cast<size_t>(a)] = IsOn(Value(m.accent1 + kAccentsPerGroup * g + a));
    }
  }
  // The first byte may take any value 0..255; the two after it are limited to 7 bits.
  s.rawBytes = {static_cast<uint8_t>(Index(Value(m.byte1), 255)),
                static_cast<uint8_t>(Index(Value(m.byte1 + 1), 127)),
                static_cast<uint8_t>(Index(Value(m.byte1 + 2), 127))};
  // At least one byte is sent even when the index reads 0.
  s.rawByteCount = std::max(Index(Value(m.byte1 + 3), 3), 1);
  s.send = IsOn(Value(m.byte1 + 4));
  s.midiOut.channel = Index(Value(m.midiOutChannel), 17);
  // Limited to the layout's last gate bit, so a Kavlan never selects a bit its frame lacks.
  s.midiOutOutput = Index(Value(m.midiOutChannel + 1), static_cast<uint32_t>(lastGate));
  s.clock.clockOn = IsOn(Value(m.midiOutChannel + 2));
  // Percent and type go to ApplySwing, which treats 50% (within 0.1) as no swing.
  ApplySwing(s.clock, Value(m.midiOutChannel + 3), Index(Value(m.midiOutChannel + 4), 1));
  // Index 0 (Off) becomes -1 and index p + 1 selects pair p; e.g. "3/4", index 2, gives inputs 2
  // and 3 counted from 0.
  s.thruPair = Index(Value(m.inputThru), 4) - 1;
  for (int k = 0; k < kind.cvInputs; ++k) {
    // Same shift: -1 is off, otherwise the input 0..7.
    s.cvInput[static_cast<size_t>(k)] = Index(Value(m.cvInput1 + k), 8) - 1;
    s.cvBipolar[static_cast<size_t>(k)] = Index(Value(m.cvMode1 + k), 1) == 1;
  }
  const float offset = Value(m.clockOffset);
  // Milliseconds become seconds; a non-finite value gives no offset.
  s.clock.offset = std::isfinite(offset) ? static_cast<double>(offset) * 0.001 : 0.0;
  s.midiOut.channelise = Index(Value(m.channelise), 16);
  for (int k = 0; k < expander::kControllerGateInputs; ++k) {
    // 0 is off, otherwise gate bit + 1, up to bit 39.
    s.gateInputs[static_cast<size_t>(k)] = Index(Value(m.inputToGate1 + k), 40);
  }
  s.interfaceCategory = Index(Value(m.interfaceCategory), 1);
  s.midiOut.polyphony = Index(Value(m.polyphony), 7);
  // The four switches read at polyphony + 1..4 follow the row order in AddTriggerAndOptionRows.
  s.clock.useSpp = IsOn(Value(m.polyphony + 1));
  s.midiOut.matchNoteOffs = IsOn(Value(m.polyphony + 2));
  s.clock.delayStart = IsOn(Value(m.polyphony + 3));
  s.clock.delayStop = IsOn(Value(m.polyphony + 4));
}

bool ControllerModule::NextEventTime(uint32_t& time) {
  const QV::MessageQueueItem* item = splitter_.Peek();
  if (item == nullptr) return false;
  time = item->SampleTime();
  return true;
}

bool ControllerModule::TakeEvent(ControllerEvent& event) {
  const QV::MessageQueueItem* item = splitter_.Take();
  if (item == nullptr) return false;
  // Scripts see every taken item before the core routes it, including items the core ignores.
  LuaMIDI().HandleMIDIMessage(*item);
  // Clearing the event first keeps fields such as body from carrying over from the previous take.
  event = ControllerEvent();
  if (item->Type() == QV::kMessageItemSysEx) {
    event.sysEx = true;
    event.body = item->Bytes();
  } else if (item->Type() == QV::kMessageItemMIDI) {
    event.status = item->Status();
    event.channel = item->Channel();
    event.data1 = item->Data1();
    event.data2 = item->Data2();
  } else {
    event.status = 0;  // nothing to route
  }
  // True for every item taken, so items that cannot be routed are still consumed.
  return true;
}

bool ControllerModule::PreRender(uint32_t) {
  // The module passes itself as the host, so the core can read settings before acting on start or
  // stop.
  core_.PreRender(ReadTransport(), *this);
  return true;
}

void ControllerModule::Render(const float** inputs, float** outputs, uint32_t frames) {
  core_.Render(*this, inputs, outputs[0], outputs[1], frames);
  std::array<uint8_t, expander::kMaxFrameBytes> bytes;
  // Until the core has encoded a frame, the display block is left as it was.
  if (!core_.DisplayBytes(bytes)) return;
  ModuleDisplayBlock& display = *GetDisplayBlock();
  // Each frame byte goes to the display block at offset 40 + k.
  for (uint32_t k = 0; k < bytes.size(); ++k) display.StoreU8(kDisplayHardwareFrame + k, bytes[k]);
}

void ControllerModule::HandleMessage(const QV::MessageQueueItem& item) {
  // Only value messages carrying kPropertyPanic act; the panic is routed through the core with
  // this module as host, like a host event.
  if (item.Type() == QV::kMessageItemValue && item.Value() == kPropertyPanic) core_.Panic(*this);
}

}  // namespace controller
