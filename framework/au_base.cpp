/*
 * Builds the AudioUnit-style base object over the host's parameter list. EffectInit adds a bypass
 * toggle and one float parameter per table row, and each parameter's value lives in an EditorShare
 * slot. Everywhere in this file, module index i is host index i + 1, and -1 means bypass.
 * SetPropertyAndNotify calls listeners outside the lock but keeps a record of each call in
 * progress, so that a removal on another thread can wait for it to finish. ReadMIDIPackets turns
 * packets of at most four bytes into queue events, and assembles SysEx messages across packets and
 * blocks in `sysEx_`.
 */
#include "framework/au_base.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

constexpr uint8_t kSysExStart = 0xF0;
constexpr uint8_t kSysExEnd = 0xF7;

// Status bytes from 0xF8 upward are real-time messages, which may appear inside a SysEx without
// ending it.
bool IsRealTime(uint8_t b) {
  return b >= 0xF8;
}

// All three fields must match. This is used both to find a thread's call record and to check that
// a listener is still registered.
bool SameListener(const PropertyListener& a, const PropertyListener& b) {
  return a.id == b.id && a.callback == b.callback && a.userData == b.userData;
}

}  // namespace

QvrlAuBase::QvrlAuBase(uint32_t parameterCount, const ParameterDescription* parameterTable)
    : parameterCount_(parameterCount),
      parameterTable_(parameterTable),
      share_(std::make_shared<EditorShare>(parameterCount)) {
  // Reserving `sysEx_` here, together with the size check in ReadMIDIPackets, keeps push_back from
  // allocating on the audio thread.
  listeners_.reserve(32);
  sysEx_.reserve(kMaxSysExIntake);
}

QvrlAuBase::~QvrlAuBase() = default;

// The bypass is added before the table rows, which matches the i + 1 and -1 offsets used by the
// rest of this file.
hostapi::Result QvrlAuBase::EffectInit() {
  auto bypass =
      std::make_unique<hostapi::BoolParameter>("", "Master Bypass", false, "bypass", "on");
  bypass->SetNumberOfSteps(2);
  bypass->SetType(hostapi::ParameterType::kDiscrete);
  hostapi::BoolParameter* bypassPointer = bypass.get();
  // If Add fails, `bypass_` stays null. IsBypassed then answers false, and SetParameterValue(-1)
  // does nothing.
  if (Controls().Add(std::move(bypass))) bypass_ = bypassPointer;

  // The list starts filled with nulls, so a row whose Add fails keeps a null entry.
  // ParameterObject returns that null, and its value then reads as 0.
  parameters_.assign(parameterCount_, nullptr);
  for (uint32_t i = 0; i < parameterCount_; ++i) {
    const ParameterDescription& d = parameterTable_[i];
    auto parameter =
        std::make_unique<hostapi::FloatParameter>(d.name, d.name, d.default_value, d.min, d.max, 2);
    parameter->SetType(hostapi::ParameterType::kContinuous);
    parameter->SetUnitText(ParameterUnitText(d.unit));
    hostapi::FloatParameter* pointer = parameter.get();
    // This is set before Add, so the host parameter keeps its value in the shared slot that
    // editors also read.
    pointer->KeepValueIn(*share_->ValueSlot(i));
    if (Controls().Add(std::move(parameter))) parameters_[i] = pointer;
  }
  return hostapi::kResultSuccess;
}

// A parameter index out of range gets an empty option list instead of reading past the table.
int32_t QvrlAuBase::GetParameterValueStrings(uint32_t scope, uint32_t parameter, CFArray** out) {
  const std::span<const char* const> options = parameter < parameterCount_
                                                   ? parameterTable_[parameter].options
                                                   : std::span<const char* const>{};
  return CopyOptionNames(scope, options, out);
}

// Only the sample rate is answered, as a double copied into `out`, and only when `out` has room
// for eight bytes. The rate is 0 when there is no controller.
int32_t QvrlAuBase::GetProperty(uint32_t id, uint32_t, uint32_t, void* out, uint32_t outSize) {
  if (id == kPropertySampleRate && out != nullptr && outSize >= sizeof(double)) {
    const double rate = GetSampleRate();
    std::memcpy(out, &rate, sizeof rate);
    return 0;
  }
  return kErrorInvalidProperty;
}

int32_t QvrlAuBase::GetPropertyInfo(uint32_t, uint32_t, uint32_t, uint32_t*, uint8_t*) {
  return kErrorInvalidProperty;
}

int32_t QvrlAuBase::SetProperty(uint32_t, uint32_t, uint32_t, const void*, uint32_t) {
  return kErrorInvalidProperty;
}

// The same listener is not checked for duplicates. Adding it twice makes it called twice, and a
// removal then erases both registrations.
int32_t QvrlAuBase::AddPropertyListener(uint32_t id, PropertyListenerProc callback,
                                        void* userData) {
  std::lock_guard lock(listenerMutex_);
  listeners_.push_back({id, callback, userData});
  return 0;
}

// Only one record is erased, so a listener that is re-entered on the same thread keeps one record
// per call in progress. The notify happens after the lock is released.
void QvrlAuBase::EndListenerCall(const PropertyListener& listener) {
  {
    std::lock_guard lock(listenerMutex_);
    const std::thread::id self = std::this_thread::get_id();
    const auto it =
        std::find_if(listenerCalls_.begin(), listenerCalls_.end(), [&](const ListenerCall& c) {
          return c.thread == self && SameListener(c.listener, listener);
        });
    if (it != listenerCalls_.end()) listenerCalls_.erase(it);
  }
  listenerCallEnded_.notify_all();
}

template <typename Match>
void QvrlAuBase::RemoveListenersAndWait(Match match) {
  std::unique_lock lock(listenerMutex_);
  std::erase_if(listeners_, match);
  // A call on this thread is the caller's own (a listener removing itself or another): waiting
  // for it would never end.
  const std::thread::id self = std::this_thread::get_id();
  listenerCallEnded_.wait(lock, [&] {
    return std::none_of(listenerCalls_.begin(), listenerCalls_.end(), [&](const ListenerCall& c) {
      return c.thread != self && match(c.listener);
    });
  });
}

// This matches every registration of the callback for `id`, whatever its user data.
int32_t QvrlAuBase::RemovePropertyListener(uint32_t id, PropertyListenerProc callback) {
  RemoveListenersAndWait(
      [&](const PropertyListener& l) { return l.id == id && l.callback == callback; });
  return 0;
}

int32_t QvrlAuBase::RemovePropertyListener(uint32_t id, PropertyListenerProc callback,
                                           void* userData) {
  RemoveListenersAndWait([&](const PropertyListener& l) {
    return l.id == id && l.callback == callback && l.userData == userData;
  });
  return 0;
}

// For property 16, `out` is taken as a CFArray** slot, and the result of the option lookup is
// discarded. Every other id goes to GetProperty with scope 0.
int32_t QvrlAuBase::QueryProperty(uint32_t id, uint32_t element, void* out, uint32_t outSize) {
  if (id == kPropertyParameterValueStrings) {
    GetParameterValueStrings(0, element, static_cast<CFArray**>(out));
    return 0;
  }
  return GetProperty(id, 0, element, out, outSize);
}

int32_t QvrlAuBase::SetPropertyAndNotify(uint32_t id, const void* data, uint32_t size) {
  // A failed set returns its error without notifying anyone.
  const int32_t result = SetProperty(id, 0, 0, data, size);
  if (result != 0) return result;
  // Listeners run without the lock, so they may add or remove listeners themselves. Each call
  // is on record while it runs, so that a removal elsewhere waits for it.
  std::vector<PropertyListener> toNotify;
  {
    std::lock_guard lock(listenerMutex_);
    for (const PropertyListener& l : listeners_) {
      if (l.id == id) toNotify.push_back(l);
    }
  }
  for (const PropertyListener& l : toNotify) {
    {
      std::lock_guard lock(listenerMutex_);
      // Removed by an earlier listener of this round, or by another thread meanwhile.
      if (std::none_of(listeners_.begin(), listeners_.end(),
                       [&](const PropertyListener& other) { return SameListener(l, other); })) {
        continue;
      }
      // The check and the record are made under one lock. A removal that comes before this point
      // makes the call skip, and one that comes after it waits for the record to be cleared.
      listenerCalls_.push_back({l, std::this_thread::get_id()});
    }
    // The guard's destructor clears the record whenever the loop body's scope is left, by whatever
    // path.
    const struct CallEnd {
      QvrlAuBase* base;
      const PropertyListener& listener;
      ~CallEnd() { base->EndListenerCall(listener); }
    } end{this, l};
    l.callback(l.userData, this, id, 0, 0);
  }
  return 0;
}

// A packet carries at most four bytes, so a SysEx message spans several packets. `inSysEx_` and
// `sysEx_` carry the message from one call to the next.
void QvrlAuBase::ReadMIDIPackets(const hostapi::MidiNodeBuffer& node, QV::MessageQueue& queue) {
  for (uint32_t p = 0; p < node.count; ++p) {
    const hostapi::MidiPacket& packet = node.packets[p];
    const uint32_t length = std::min<uint32_t>(packet.length, 4);
    if (length == 0) continue;
    const uint8_t first = packet.data[0];

    // A status byte other than F7 or a real-time byte abandons the pending SysEx. The same packet
    // then falls through and is handled as a new message.
    if (inSysEx_ && first >= 0x80 && first != kSysExEnd && !IsRealTime(first)) {
      // A new status ends an unfinished SysEx, as on a MIDI line; the fragment is dropped.
      inSysEx_ = false;
    }
    if (!inSysEx_ && first != kSysExStart) {
      // A status byte is split into its high nibble and channel, so 0x93 becomes 0x90 on channel
      // 3. The data bytes are masked to seven bits.
      queue.WriteMIDI(first & 0xF0, first & 0x0F, packet.data[1] & 0x7F, packet.data[2] & 0x7F,
                      packet.timestamp);
      continue;
    }
    if (inSysEx_ && IsRealTime(first)) {
      // A real-time byte between SysEx fragments is passed on by itself. 0xF8 is written as 0xF0
      // with low nibble 0x08 and no data.
      queue.WriteMIDI(first & 0xF0, first & 0x0F, 0, 0, packet.timestamp);
      continue;
    }

    // A continuation fragment is read from its first byte. A new message skips the F0 byte.
    uint32_t i = 0;
    if (!inSysEx_) {  // first == 0xF0: the start byte is not kept
      inSysEx_ = true;
      sysExOverflow_ = false;
      sysEx_.clear();
      i = 1;
    }
    // The loop stops once the message ends, so any bytes after F7, or after a stray status byte,
    // in the same packet are dropped.
    for (; i < length && inSysEx_; ++i) {
      const uint8_t b = packet.data[i];
      // Real-time bytes inside a fragment are skipped here rather than queued.
      if (b >= 0x80 && b != kSysExEnd) {
        if (!IsRealTime(b)) inSysEx_ = false;  // a stray status: the SysEx is broken off
        continue;
      }
      // The F7 byte is kept but F0 is not. F0 7D 01 F7 becomes 7D 01 F7, three bytes. Once the
      // limit is reached, the overflow flag drops the whole message when its F7 arrives.
      if (sysEx_.size() < kMaxSysExIntake) {
        sysEx_.push_back(b);
      } else {
        sysExOverflow_ = true;
      }
      if (b == kSysExEnd) {
        if (sysExOverflow_) {
          std::fputs("ReadMIDIInput: SysEx too long, dropped\n", stderr);
        } else {
          // Due where its last byte came, as every other event is due at its own frame.
          queue.WriteSysEx(sysEx_.data(), sysEx_.size(), packet.timestamp);
        }
        sysEx_.clear();
        inSysEx_ = false;
      }
    }
  }
}

// The rate is 0 when there is no controller or when the controller reports failure.
// ParametersChanged compares against this value.
float QvrlAuBase::GetSampleRate() const {
  float rate = 0;
  if (Controller() == nullptr || Controller()->GetSampleRate(&rate) != 0) return 0;
  return rate;
}

hostapi::FloatParameter* QvrlAuBase::ParameterObject(int32_t i) const {
  if (i < 0 || static_cast<size_t>(i) >= parameters_.size()) return nullptr;
  return parameters_[static_cast<size_t>(i)];
}

float QvrlAuBase::GetParameterValue(int32_t i) const {
  // The bypass reads as 1 or 0. Indexes that are out of range or have no parameter read as 0.
  if (i == -1) return IsBypassed() ? 1.0f : 0.0f;
  const hostapi::FloatParameter* p = ParameterObject(i);
  return p != nullptr ? p->GetValue() : 0.0f;
}

void QvrlAuBase::SetParameterValue(int32_t i, float value) {
  if (i == -1) {
    // The bypass takes a plain value, while module parameters go through SetValueWithFloat.
    if (bypass_ != nullptr) bypass_->SetPlainValue(value);
    return;
  }
  if (hostapi::FloatParameter* p = ParameterObject(i)) p->SetValueWithFloat(value);
}

void QvrlAuBase::ReadParameters(std::span<float> values) const {
  // Entries beyond the parameter count come back as 0, because ParameterObject returns null for
  // them.
  for (size_t i = 0; i < values.size(); ++i) values[i] = GetParameterValue(static_cast<int32_t>(i));
}

void QvrlAuBase::GetParameterValueText(int32_t i, char out[kParameterValueTextSize]) {
  GetParameterValueTextFor(i, GetParameterValue(i), out);
}

void QvrlAuBase::GetParameterValueTextFor(int32_t i, float value,
                                          char out[kParameterValueTextSize]) {
  // For an index out of range, `out` is left exactly as the caller passed it.
  if (i < 0 || static_cast<uint32_t>(i) >= parameterCount_) return;
  const ParameterDescription& d = parameterTable_[i];
  CFRef<CFArray> names;
  // Only indexed units ask for option names. When names are returned, they take the place of the
  // module's property-33 text, and booleans never ask for that text.
  if (d.unit == kParameterUnitIndexed) {
    GetParameterValueStrings(0, static_cast<uint32_t>(i), names.OutPointer());
  }
  CFRef<CFString> text;
  if (d.unit != kParameterUnitBoolean && !names) {
    ParameterStringFromValue record;
    record.parameter = static_cast<uint32_t>(i);
    record.value = &value;
    // The record points at the local copy of `value`. The base GetProperty rejects 33, so text
    // comes only from a module that overrides it. CFRef adopts the new reference that the module
    // returns.
    if (GetProperty(kPropertyParameterStringFromValue, 0, 0, &record, sizeof record) == 0) {
      text = CFRef<CFString>::Adopt(record.text);
    }
  }
  // The value, the option names and the module's text, any of which may be null, are all handed to
  // the formatter. It decides which of them the output shows.
  FormatParameterValueText(d, value, names.Get(), text.Get(), out);
}

const char* QvrlAuBase::GetParameterUnitText(int32_t i) const {
  if (i < 0 || static_cast<uint32_t>(i) >= parameterCount_) return "";
  return ParameterUnitText(parameterTable_[i].unit);
}

hostapi::Result QvrlAuBase::GetParameterStringFromValue(const char* id, double plain,
                                                        std::string* text) const {
  // The host index minus 1 gives the module index. The bypass comes out as 0 - 1 = -1 and a null
  // id as -2, so both get the base class's text.
  const int32_t i = id != nullptr ? Controls().GetParameterIndex(id) - 1 : -2;
  if (i < 0 || text == nullptr)
    return EffectParameters::GetParameterStringFromValue(id, plain, text);
  char out[kParameterValueTextSize] = {};
  // The module's text callbacks are not const; they only read.
  const_cast<QvrlAuBase*>(this)->GetParameterValueTextFor(i, static_cast<float>(plain), out);
  *text = out;
  return hostapi::kResultSuccess;
}

hostapi::Result QvrlAuBase::GetParameterInfo(const char* id, hostapi::ParameterInfo* info) const {
  const hostapi::Result result = EffectParameters::GetParameterInfo(id, info);
  // The index is looked up only when the base call succeeded. The bypass and unknown ids keep the
  // base class's info.
  const int32_t i = result == 0 ? Controls().GetParameterIndex(id) - 1 : -1;
  if (i < 0) return result;
  // Booleans are shown as toggles. Indexed parameters become integers and carry their option
  // names.
  if (parameterTable_[i].unit == kParameterUnitBoolean)
    info->kind = hostapi::ParameterKind::kToggle;
  if (parameterTable_[i].unit != kParameterUnitIndexed) return result;
  info->kind = hostapi::ParameterKind::kInteger;
  CFRef<CFArray> names;
  const_cast<QvrlAuBase*>(this)->GetParameterValueStrings(0, static_cast<uint32_t>(i),
                                                          names.OutPointer());
  if (names) {
    for (size_t n = 0; n < names->Count(); ++n) {
      const CFString* s = names->StringAt(n);
      // A null name becomes an empty string, so position n in `valueStrings` still corresponds to
      // option n.
      info->valueStrings.push_back(s != nullptr ? s->Text() : "");
    }
  }
  return result;
}
