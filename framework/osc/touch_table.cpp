#include "framework/osc/touch_table.h"

#include <cmath>
#include <cstring>
#include <string_view>

#include "framework/osc/message_check.h"
#include "framework/osc/osc_address.h"

namespace QV {

namespace {

constexpr std::string_view kFrameAddress = "/t3d/frm";
constexpr std::string_view kTouchAddress = "/t3d/tch";

constinit TouchTable touchTable{};

bool BeginsWith(const char* text, std::string_view prefix) {
  return std::strncmp(text, prefix.data(), prefix.size()) == 0;
}

}  // namespace

TouchTable& SoundplaneTouchTable() {
  return touchTable;
}

bool IsT3DFrame(const osc::ReceivedBundle& bundle) {
  if (bundle.ElementCount() == 0) return false;
  // The element lives in the iterator.
  const osc::ReceivedBundleElementIterator first = bundle.ElementsBegin();
  if (!first->IsMessage()) return false;
  return BeginsWith(CheckedMessage(*first).AddressPattern(), kFrameAddress);
}

void WriteT3DFrame(
    const osc::ReceivedBundle& bundle, TouchTable& table,
    const std::function<void(const osc::ReceivedMessage&, std::string_view bytes)>& record) {
  for (auto element = bundle.ElementsBegin(); element != bundle.ElementsEnd(); ++element) {
    if (element->IsBundle()) continue;
    const osc::ReceivedMessage message = CheckedMessage(*element);
    const char* address = message.AddressPattern();
    if (!BeginsWith(address, kTouchAddress)) continue;
    const std::optional<int32_t> number = ScanDecimal(address + kTouchAddress.size());
    if (!number || *number < 1 || *number > kTouchCount) continue;
    Touch& touch = table[static_cast<size_t>(*number - 1)];
    // Field by field, so a short message leaves the fields read before its fault.
    osc::ReceivedMessageArgumentStream arguments = message.ArgumentStream();
    // A value that is not a finite number is stored as 0: readers smooth what they read, and one
    // NaN would stay in their memory for good.
    float value = 0;
    arguments >> value;
    value = std::isfinite(value) ? value : 0.0f;
    touch.x.store(value, std::memory_order_relaxed);
    arguments >> value;
    value = std::isfinite(value) ? value : 0.0f;
    touch.y.store(value, std::memory_order_relaxed);
    arguments >> value;
    value = std::isfinite(value) ? value : 0.0f;
    touch.z.store(value, std::memory_order_relaxed);
    const bool down = value > 0;
    arguments >> value;
    value = std::isfinite(value) ? value : 0.0f;
    touch.note.store(value, std::memory_order_relaxed);
    touch.gate.store(down ? 1 : 0, std::memory_order_relaxed);
    record(message, std::string_view(element->Contents(), static_cast<size_t>(element->Size())));
  }
}

}  // namespace QV
