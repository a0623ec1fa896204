/*
 * Passes audio through and sends a changed parameter's value as an OSC message.
 * BuildParameterAddress forms the address in a long, compact or short style. Through its
 * properties the editor can switch the process-wide learn flag, remove the last touched
 * parameter's mapping or all mappings, and copy that parameter's address. Saved state carries the
 * OSC target and the registry's mappings. Registry reads and changes happen under the registry
 * mutex, and LoopRefusal rejects a local target port that one of this process's instances listens
 * on.
 */
#include "modules/learner/learner_module.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "modules/factory_presets.h"
#include "modules/shared/finite_samples.h"
#include "modules/shared/parameter_values.h"
#include "platform/ui/dialog_service.h"

namespace QvrlMirelockLearner {
namespace {

constexpr ModuleLayout kLayout{2, 2, 0, 0, static_cast<int32_t>(kParamOSCPortOffset), -1};

constexpr const char* kRemoveAllText =
    "This will completely remove all currently set up MIDI mappings.\nAre you sure?";
constexpr const char* kRemoveAllTitle = "Remove All Mappings";

// Appends to a fixed text; false once it no longer fits.
class AddressWriter {
 public:
  // The text starts empty, so a writer whose first Add fails leaves "".
  explicit AddressWriter(AddressText& text) : text_(text) { text_[0] = '\0'; }
  bool Add(const char* format, auto... values) {
    if (!ok_) return false;
    // snprintf returns the length it would have needed. With 10 bytes left, n = 10 leaves no room
    // for the terminator and counts as a failure. After a failure every later Add returns false at
    // once.
    const int n = std::snprintf(text_.data() + used_, text_.size() - used_, format, values...);
    if (n < 0 || static_cast<size_t>(n) >= text_.size() - used_) ok_ = false;
    used_ += ok_ ? static_cast<size_t>(n) : 0;
    return ok_;
  }
  bool Ok() const { return ok_; }

 private:
  AddressText& text_;
  size_t used_ = 0;
  bool ok_ = true;
};

// A Learner that sends to a port of this machine on which an instance of this process listens
// would hear its own messages set the parameters they report, without end.
std::string LoopRefusal(const modules::OSCTarget& target) {
  // Only a target on this machine can loop back, so a remote target gets an empty text.
  if (!target.local) return {};
  bool ours = false;
  {
    // Held briefly: audio threads take this lock too, so the text is built after it.
    std::lock_guard lock(InstanceRegistry::Mutex());
    for (const InstanceEntry& entry : InstanceRegistry::Entries())
      ours = ours || entry.instance->OSC().Port() == static_cast<uint32_t>(target.port);
  }
  if (!ours) return {};
  return "Mirelock Learner: the OSC target port " + std::to_string(target.port) +
         " is this process's own OSC port; refused, since the messages would loop back";
}

}  // namespace

bool BuildParameterAddress(AddressStyle style, QvrlMirelockBase& instance, int32_t parameter,
                           AddressText& text) {
  AddressWriter out(text);
  // kOff leaves the text empty and returns false.
  if (style == AddressStyle::kOff) return false;
  uint32_t moduleNumber = 0;
  uint32_t instanceNumber = 0;
  InstanceRegistry::GetInstanceNumbers(&instance, &moduleNumber, &instanceNumber);
  out.Add("/qvrl/");
  // Short uses only the instance number: instance 3, parameter 12 gives "/qvrl/3/12". The other
  // styles use the module identifier and the module number.
  if (style == AddressStyle::kShort) {
    out.Add("%u/%d", instanceNumber, parameter);
  } else {
    out.Add("%s/%u", instance.GetModuleIdentifier().c_str(), moduleNumber);
    if (style == AddressStyle::kCompact) {
      out.Add("/%d", parameter);
    } else {
      const std::vector<std::string>* names = nullptr;
      // If no names come back or the index is out of range, the long address ends after the module
      // number and still counts as built.
      instance.QueryProperty(kPropertyParameterNames, 0, &names, sizeof names);
      if (names != nullptr && parameter >= 0 && static_cast<size_t>(parameter) < names->size())
        out.Add("/%s", (*names)[static_cast<size_t>(parameter)].c_str());
    }
  }
  // On overflow the text is cleared, so no cut-off address is sent or copied.
  if (!out.Ok()) text[0] = '\0';
  return out.Ok();
}

QvrlMirelock::QvrlMirelock()
    : QvrlMirelockBase(kLayout, &modules::FactoryPresetsFor("learner"), kLearnerParameterCount,
                       kLearnerParameterTable) {
  sender_.SetTargetCheck(LoopRefusal);
  Reset();
  // Its editor's "Learn Active" button shows the process's switch as it draws.
  Share().ShowFlag(kPropertyLearnActive, InstanceRegistry::LearnActiveFlag());
  // The registry lists it among the learners once the host has initialised it.
}

QvrlMirelock::~QvrlMirelock() {
  // Out of the list before anything of this class goes, should a host not uninitialise it.
  InstanceRegistry::RemoveLearner(this);
  sender_.Stop();
}

hostapi::IEffectParameters* QvrlMirelock::Create() {
  return new QvrlMirelock();
}

int32_t QvrlMirelock::GetProperty(uint32_t id, uint32_t scope, uint32_t element, void* out,
                                  uint32_t outSize) {
  switch (id) {
    case kPropertyIsLearner:
    case kPropertyLearnActive: {
      // Is-learner always answers 1. Learn-active reports the process-wide switch, not anything of
      // this instance.
      const uint8_t value = id == kPropertyIsLearner ? 1 : InstanceRegistry::LearnActive();
      if (out == nullptr || outSize < 1) return kErrorInvalidProperty;
      std::memcpy(out, &value, 1);
      return 0;
    }
    case kPropertyOSCTarget:
      return target_.Copy(out, outSize);
    default:
      return QvrlMirelockBase::GetProperty(id, scope, element, out, outSize);
  }
}

int32_t QvrlMirelock::GetPropertyInfo(uint32_t id, uint32_t scope, uint32_t element, uint32_t* size,
                                      uint8_t* writable) {
  // Every property handled here reports one byte except the OSC target, whose size comes from
  // target_. All of them report as writable, including the commands that act when set.
  uint32_t needed = 1;
  switch (id) {
    case kPropertyOSCTarget:
      needed = target_.InfoSize();
      break;
    case kPropertyLearnActive:
    case kPropertyRemoveMapping:
    case kPropertyRemoveAllMappings:
    case kPropertyCopyLongOSCPath:
    case kPropertyCopyCompactOSCPath:
    case kPropertyCopyShortOSCPath:
      break;
    default:
      return QvrlMirelockBase::GetPropertyInfo(id, scope, element, size, writable);
  }
  if (size != nullptr) *size = needed;
  if (writable != nullptr) *writable = 1;
  return 0;
}

int32_t QvrlMirelock::SetProperty(uint32_t id, uint32_t scope, uint32_t element, const void* data,
                                  uint32_t size) {
  // A nonzero scope goes straight to the base, so this module's own property setters act only in
  // scope 0.
  if (scope != 0) return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
  switch (id) {
    case kPropertyOSCTarget:
      return modules::SetOSCTargetProperty(GetModuleName(), target_, sender_, data, size);
    case kPropertyLearnActive:
      if (data == nullptr || size < 1) return kErrorInvalidProperty;
      InstanceRegistry::SetLearnActive(*static_cast<const uint8_t*>(data) != 0);
      return 0;
    // Command properties ignore data and size: setting any value runs the action.
    case kPropertyRemoveMapping:
      RemoveTouchedMapping();
      return 0;
    case kPropertyRemoveAllMappings:
      RemoveAllMappings();
      return 0;
    case kPropertyCopyLongOSCPath:
      CopyTouchedAddress(AddressStyle::kLong);
      return 0;
    case kPropertyCopyCompactOSCPath:
      CopyTouchedAddress(AddressStyle::kCompact);
      return 0;
    case kPropertyCopyShortOSCPath:
      CopyTouchedAddress(AddressStyle::kShort);
      return 0;
    default:
      return QvrlMirelockBase::SetProperty(id, scope, element, data, size);
  }
}

void QvrlMirelock::RemoveTouchedMapping() {
  const TouchedParameter touched = InstanceRegistry::LastTouchedParameter();
  if (touched.instance == nullptr) return;
  // The touched instance may be gone by now. LockAndFind owns the lock only while the instance is
  // still registered, and pending mappings are resolved and the mapping removed under that lock.
  const InstanceRegistry::Lock lock = InstanceRegistry::LockAndFind(touched.instance);
  if (!lock.owns_lock()) return;
  InstanceRegistry::ResolvePendingMappings();
  InstanceRegistry::RemoveMapping({touched.instance, touched.parameter});
}

void QvrlMirelock::RemoveAllMappings() {
  // Asked before the lock is taken: nobody waits on the registry while the user thinks.
  if (!platform::ui::Dialogs().AskYesNo(kRemoveAllTitle, kRemoveAllText)) return;
  std::lock_guard lock(InstanceRegistry::Mutex());
  InstanceRegistry::ClearMappings();
}

void QvrlMirelock::CopyTouchedAddress(AddressStyle style) {
  // Cleared first, so a failed copy leaves an empty address rather than the previous one.
  copied_[0] = '\0';
  const TouchedParameter touched = InstanceRegistry::LastTouchedParameter();
  if (touched.instance == nullptr) return;
  const InstanceRegistry::Lock lock = InstanceRegistry::LockAndFind(touched.instance);
  if (lock.owns_lock()) BuildParameterAddress(style, *touched.instance, touched.parameter, copied_);
}

int32_t QvrlMirelock::Reset() {
  // Reset restores the default target before starting the sender.
  target_.Set(modules::kDefaultOSCTarget);
  sender_.Start();
  return QvrlMirelockBase::Reset();
}

void QvrlMirelock::Cleanup() {
  sender_.Stop();
  QvrlMirelockBase::Cleanup();
}

void QvrlMirelock::ProcessSlice(const float* const* inputs, float* const* outputs,
                                uint32_t frames) {
  // Through unchanged, but for a NaN or an infinity, which reads as 0.
  for (int c = 0; c < 2; ++c) {
    for (uint32_t i = 0; i < frames; ++i) outputs[c][i] = modules::FiniteOrZero(inputs[c][i]);
  }
}

void QvrlMirelock::ParameterChanged(QvrlMirelockBase* instance, int32_t parameter, float value) {
  // The "Send OSC" value chooses the style. With kOff, or with no instance, nothing is sent.
  const auto style = static_cast<AddressStyle>(
      modules::IndexOf(GetParameterValue(kParamSendOSC), kLastAddressStyle));
  if (style == AddressStyle::kOff || instance == nullptr) return;
  AddressText address;
  // An address that does not fit AddressText is not sent.
  if (BuildParameterAddress(style, *instance, parameter, address))
    sender_.Write(address.data(), value);
}

bool QvrlMirelock::SaveExtraState(StateRecordList& records) {
  // The target is saved without the lock; pending mappings are resolved and the mappings saved
  // under it.
  target_.Save(records, kStateTagOSCTarget);
  std::lock_guard lock(InstanceRegistry::Mutex());
  InstanceRegistry::ResolvePendingMappings();
  InstanceRegistry::SaveMappings(records);
  return true;
}

void QvrlMirelock::RestoreExtraState(const StateDictionary& dictionary) {
  modules::RestoreTextRecord(dictionary, kStateTagOSCTarget, kPropertyOSCTarget, *this);
  std::lock_guard lock(InstanceRegistry::Mutex());
  // Loading the mappings holds the registry mutex, as every other mapping change in this module
  // does.
  InstanceRegistry::LoadMappings(dictionary);
}

}  // namespace QvrlMirelockLearner
